// SPDX-License-Identifier: Apache-2.0
#include "sim/SimXsdoClient.h"

#include "sim/SimNodeErrors.h"
#include "sim/SimScenarioValues.h"
#include "sim/SimTraceText.h"

#include <stdio.h>
#include <string.h>

namespace
{
// Parses scenario keys into a list of SDO transfers and runs them as a client, one at a time in
// list order. NextRequest starts a transfer once it is due, hands out its frame and sets the
// deadline; HandleAnswer checks the reply and either prepares the next frame or finishes the
// transfer. The phase goes from waiting to send to await, back to send for each further segment,
// and to waiting at the end. The index current_ selects both the transfer and its result, and
// Finish alone advances it. A queued abort goes out ahead of other frames.
constexpr uint8_t kRequestType = 'F';
constexpr uint8_t kAnswerType = 'G';

// SDO command bytes (byte 0) as the client sends and expects them.
constexpr uint8_t kAbort = 0x80;
constexpr uint8_t kInitiateUpload = 0x40;
constexpr uint8_t kUploadSegmentRequest = 0x60;
constexpr uint8_t kInitiateDownloadExpedited = 0x23; // e and s set; n in bits 2-3
constexpr uint8_t kInitiateDownloadSegmented = 0x21; // s set, size in bytes 4-7
constexpr uint8_t kInitiateDownloadResponse = 0x60;
// The top three bits of an answer's command byte say which kind of response it is; the lower bits
// are flags and counts.
constexpr uint8_t kScsMask = 0xE0;
constexpr uint8_t kScsUploadSegment = 0x00;
constexpr uint8_t kScsDownloadSegment = 0x20;
constexpr uint8_t kScsInitiateUpload = 0x40;
constexpr uint8_t kScsInitiateDownload = 0x60;
constexpr uint8_t kExpeditedBit = 0x02;
constexpr uint8_t kSizeBit = 0x01;
// The same bit as kSizeBit: in an initiate frame it says that a size is given, in a segment frame
// that no more data follows.
constexpr uint8_t kLastBit = 0x01;
constexpr uint8_t kToggleBit = 0x10;
// A segment carries data right after the command byte; an expedited frame also holds the index and
// sub-index, which leaves four bytes.
constexpr size_t kSegmentData = 7;
constexpr size_t kExpeditedData = 4;
// Bounds a segmented upload, which would otherwise grow for as long as the server leaves the last
// bit clear.
constexpr size_t kMaxUpload = 1024 * 1024;

uint32_t ReadLe32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// "<index>,<sub-index>"
bool ParseMultiplexer(const std::string& text, uint16_t* index, uint8_t* subIndex)
{
    size_t comma = text.find(',');
    uint64_t i, s;
    // Both numbers go into locals first, so the outputs are written only when the whole text is
    // valid.
    if (comma == std::string::npos || !SimParseNumber(text.substr(0, comma), 0xFFFF, &i) ||
        !SimParseNumber(text.substr(comma + 1), 0xFF, &s))
    {
        return false;
    }
    *index = static_cast<uint16_t>(i);
    *subIndex = static_cast<uint8_t>(s);
    return true;
}

// "<at-ms> <channel> [<mux>] [<bytes>...]": the leading fields of every transfer key.
bool ParseTransfer(const std::string& value, bool withMultiplexer, SimXsdoTransfer* transfer,
                   std::string* rest)
{
    std::vector<std::string> words = SimSplitWords(value);
    // Number of leading words that are not data bytes; a raw frame brings its own index, so it has
    // only two.
    const size_t fixed = withMultiplexer ? 3 : 2;
    uint64_t at, channel;
    if (words.size() < fixed || !SimParseNumber(words[0], 0xFFFFFFFFu, &at) ||
        !SimParseNumber(words[1], 0xFF, &channel))
    {
        return false;
    }
    if (withMultiplexer && !ParseMultiplexer(words[2], &transfer->index, &transfer->subIndex))
    {
        return false;
    }
    transfer->atMs = static_cast<uint32_t>(at);
    transfer->channel = static_cast<uint8_t>(channel);
    rest->clear();
    // Each leftover word adds a trailing space, so the rest is empty exactly when no words are
    // left over.
    for (size_t i = fixed; i < words.size(); ++i)
    {
        *rest += words[i] + " ";
    }
    return true;
}

bool KeyUpload(SimXsdoConfig* config, const std::string& value)
{
    SimXsdoTransfer transfer;
    std::string rest;
    // An upload sends no data, so leftover words make the line invalid instead of being dropped.
    if (!ParseTransfer(value, true, &transfer, &rest) || !rest.empty())
    {
        return false;
    }
    transfer.kind = SIM_XSDO_UPLOAD;
    config->transfers.push_back(transfer);
    return true;
}

bool AddDownload(SimXsdoConfig* config, const std::string& value, bool segmented)
{
    SimXsdoTransfer transfer;
    std::string rest;
    if (!ParseTransfer(value, true, &transfer, &rest) || !SimParseBytes(rest, &transfer.data))
    {
        return false;
    }
    transfer.kind = SIM_XSDO_DOWNLOAD;
    transfer.segmented = segmented;
    config->transfers.push_back(transfer);
    return true;
}

bool KeyDownload(SimXsdoConfig* config, const std::string& value)
{
    return AddDownload(config, value, false);
}

bool KeyDownloadSegmented(SimXsdoConfig* config, const std::string& value)
{
    return AddDownload(config, value, true);
}

bool KeyRaw(SimXsdoConfig* config, const std::string& value)
{
    SimXsdoTransfer transfer;
    std::string rest;
    // The size must be exactly 8, because BeginTransfer later copies a full frame from this data
    // without checking.
    if (!ParseTransfer(value, false, &transfer, &rest) || !SimParseBytes(rest, &transfer.data) ||
        transfer.data.size() != 8)
    {
        return false;
    }
    transfer.kind = SIM_XSDO_RAW;
    config->transfers.push_back(transfer);
    return true;
}

bool KeyAnswerTimeout(SimXsdoConfig* config, const std::string& value)
{
    uint64_t ms;
    if (!SimParseNumber(value, 0xFFFFFFFFu, &ms))
    {
        return false;
    }
    config->answerTimeoutMs = static_cast<uint32_t>(ms);
    return true;
}

// The transfer keys append, so repeating one adds another transfer in scenario order; a repeated
// timeout key replaces the earlier value.
const struct
{
    const char* key;
    bool (*handler)(SimXsdoConfig* config, const std::string& value);
} kScenarioKeys[] = {
    {"xsdo.upload", KeyUpload},
    {"xsdo.download", KeyDownload},
    {"xsdo.download-segmented", KeyDownloadSegmented},
    {"xsdo.raw", KeyRaw},
    {"xsdo.answer-timeout-ms", KeyAnswerTimeout},
};
} // namespace

// False means either an unknown key or a value its handler refused; a refused value leaves the
// config as it was.
bool SimXsdoClient::ApplyScenarioKey(SimXsdoConfig* config, const char* key, const char* value)
{
    for (const auto& entry : kScenarioKeys)
    {
        if (strcmp(entry.key, key) == 0)
        {
            return entry.handler(config, value);
        }
    }
    return false;
}

// The results are sized here as well as in Start, so there is one per transfer even before the
// first request.
SimXsdoClient::SimXsdoClient(const SimXsdoConfig& config)
    : config_(config), results_(config.transfers.size())
{
}

// Makes the given time the zero point for the transfers' start times and drops the results,
// answers and log of an earlier run.
void SimXsdoClient::Start(uint64_t nowMs)
{
    started_ = true;
    startMs_ = nowMs;
    current_ = 0;
    phase_ = PHASE_WAITING;
    abortPending_ = false;
    results_.assign(config_.transfers.size(), SimXsdoResult());
    answers_.clear();
    log_.clear();
}

bool SimXsdoClient::Done() const
{
    // A protocol error moves past its transfer before the abort frame has been sent, so after the
    // last transfer the abort still counts as work to do.
    return current_ >= config_.transfers.size() && !abortPending_;
}

const std::vector<SimXsdoResult>& SimXsdoClient::Results() const
{
    return results_;
}

const std::vector<SimXsdoAnswer>& SimXsdoClient::Answers() const
{
    return answers_;
}

std::string SimXsdoClient::Report() const
{
    std::string out;
    for (const std::string& line : log_)
    {
        out += line + "\n";
    }
    // Starts at current_, so a transfer that is under way is also listed as pending.
    for (size_t i = current_; i < config_.transfers.size(); ++i)
    {
        out += SimTrace_Format("xsdo transfer %u ", static_cast<unsigned>(i + 1)) +
               Describe(config_.transfers[i]) + ": pending\n";
    }
    return out;
}

void SimXsdoClient::Log(const std::string& line)
{
    log_.push_back(line);
}

std::string SimXsdoClient::Describe(const SimXsdoTransfer& transfer) const
{
    // Indexed by the transfer's kind, so the order of the names must follow the enum values.
    static const char* const kKinds[] = {"upload", "download", "raw"};
    std::string text =
        std::string(kKinds[transfer.kind]) + SimTrace_Format(" channel %u", transfer.channel);
    if (transfer.kind == SIM_XSDO_RAW)
    {
        return text + " " + SimTrace_Hex(transfer.data.data(), transfer.data.size());
    }
    text += SimTrace_Format(" [0x%04X,0x%02X]", transfer.index, transfer.subIndex);
    if (transfer.kind == SIM_XSDO_DOWNLOAD)
    {
        text += SimTrace_Format(" %u bytes", static_cast<unsigned>(transfer.data.size()));
    }
    return text;
}

// ---- sending ------------------------------------------------------------

void SimXsdoClient::Prepare(uint8_t command, const uint8_t* data, size_t count,
                            bool withMultiplexer)
{
    const SimXsdoTransfer& transfer = config_.transfers[current_];
    // Clears what the previous frame left, so bytes that are not filled below go out as zero.
    memset(frame_, 0, sizeof frame_);
    frame_[0] = command;
    size_t position = 1;
    if (withMultiplexer)
    {
        frame_[1] = static_cast<uint8_t>(transfer.index);
        frame_[2] = static_cast<uint8_t>(transfer.index >> 8);
        frame_[3] = transfer.subIndex;
        position = 4;
    }
    // Requests without data pass a null pointer, which must not reach memcpy.
    if (count > 0)
    {
        memcpy(frame_ + position, data, count);
    }
    // The frame is only marked ready here; the next call of NextRequest sends it.
    phase_ = PHASE_SEND;
}

// Takes up to seven bytes from offset_ and codes the unused ones in bits 1-3. Ten bytes make two
// segments: the first has command 0x00 with 7 bytes, the second 0x19, from toggle 0x10, 4 unused
// bytes shifted to 0x08 and the last bit. Empty data still makes one segment, 0x0F. The toggle is
// not changed here but in HandleDownload, once a segment is confirmed.
void SimXsdoClient::PrepareSegment()
{
    const std::vector<uint8_t>& data = config_.transfers[current_].data;
    const size_t left = data.size() - offset_;
    const size_t count = left < kSegmentData ? left : kSegmentData;
    lastSegment_ = offset_ + count == data.size();
    uint8_t command = static_cast<uint8_t>(toggle_ | (kSegmentData - count) << 1);
    if (lastSegment_)
    {
        command |= kLastBit;
    }
    Prepare(command, data.data() + offset_, count, false);
    offset_ += count;
}

void SimXsdoClient::BeginTransfer()
{
    const SimXsdoTransfer& transfer = config_.transfers[current_];
    // State of the previous transfer must not leak in: a toggle or offset left over would spoil
    // the first segment.
    segmentedPhase_ = false;
    toggle_ = 0;
    offset_ = 0;
    lastSegment_ = false;
    sizeKnown_ = false;
    size_ = 0;
    switch (transfer.kind)
    {
        case SIM_XSDO_UPLOAD: Prepare(kInitiateUpload, nullptr, 0, true); break;
        case SIM_XSDO_DOWNLOAD:
        {
            const size_t count = transfer.data.size();
            // The two-bit unused count covers 0 to 3, so 1 to 4 bytes fit an expedited frame: one
            // byte gives 0x23 | 3 << 2 = 0x2F. Empty data cannot be expressed that way and takes
            // the segmented path.
            if (!transfer.segmented && count >= 1 && count <= kExpeditedData)
            {
                const uint8_t unused = static_cast<uint8_t>(kExpeditedData - count);
                Prepare(static_cast<uint8_t>(kInitiateDownloadExpedited | unused << 2),
                        transfer.data.data(), count, true);
            }
            else
            {
                // Announces the size low byte first: 300 bytes are sent as 2C 01 00 00.
                const uint8_t size[4] = {
                    static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                    static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
                Prepare(kInitiateDownloadSegmented, size, sizeof size, true);
            }
            break;
        }
        case SIM_XSDO_RAW:
            memcpy(frame_, transfer.data.data(), sizeof frame_);
            phase_ = PHASE_SEND;
            break;
    }
}

bool SimXsdoClient::NextRequest(uint64_t nowMs, uint8_t* payload, uint8_t* length)
{
    // Without an explicit Start, the first poll sets the time base.
    if (!started_)
    {
        Start(nowMs);
    }
    // Uses the saved channel, because current_ already points past the failed transfer. No answer
    // is awaited, so neither the phase nor the deadline changes.
    if (abortPending_)
    {
        abortPending_ = false;
        payload[0] = kRequestType;
        payload[1] = abortChannel_;
        memcpy(payload + 2, abortFrame_, sizeof abortFrame_);
        *length = SIM_XSDO_REQUEST_SIZE;
        return true;
    }
    // A timeout sends no abort. The code runs on below, so the next transfer can begin in this
    // same call.
    if (phase_ == PHASE_AWAIT && nowMs >= deadlineMs_)
    {
        Finish(SIM_XSDO_NO_ANSWER, 0, "");
    }
    // The start time is the earliest moment, not an exact one: a transfer due at 150 ms behind one
    // that ends at 400 ms begins at the next poll. One listed later never overtakes, even with a
    // smaller time.
    if (phase_ == PHASE_WAITING && current_ < config_.transfers.size() &&
        nowMs >= startMs_ + config_.transfers[current_].atMs)
    {
        BeginTransfer();
    }
    if (phase_ != PHASE_SEND)
    {
        return false;
    }
    payload[0] = kRequestType;
    payload[1] = config_.transfers[current_].channel;
    memcpy(payload + 2, frame_, sizeof frame_);
    *length = SIM_XSDO_REQUEST_SIZE;
    phase_ = PHASE_AWAIT;
    // Set anew for each frame, so the timeout limits the wait for one answer and not the whole
    // transfer. With 500 ms, a frame sent at 1200 expires at the first poll from 1700 on.
    deadlineMs_ = nowMs + config_.answerTimeoutMs;
    return true;
}

// ---- answers ------------------------------------------------------------

void SimXsdoClient::HandleAnswer(const uint8_t* payload, uint8_t length)
{
    // Only logged: the phase stays as it is, so a proper answer can still arrive before the
    // deadline.
    if (length < SIM_XSDO_ANSWER_SIZE || payload[0] != kAnswerType)
    {
        Log(SimTrace_Format("xsdo answer of %u bytes ignored", length));
        return;
    }
    SimXsdoAnswer answer;
    answer.channel = payload[1];
    answer.finalFlag = payload[2];
    memcpy(answer.frame, payload + 3, sizeof answer.frame);
    // Taken before the handlers below change the phase. Unexpected answers are recorded as well,
    // but change no transfer.
    answer.expected = phase_ == PHASE_AWAIT;
    answers_.push_back(answer);

    std::string note;
    const uint8_t command = answer.frame[0];
    // Derived from the command byte alone: 0x80 or a set bit 0 calls for 1, so 0x43 expects 1 and
    // 0x60 expects 0. A mismatch becomes a note and does not fail the transfer.
    const uint8_t rightFlag = command == kAbort || (command & kLastBit) ? 1 : 0;
    if (answer.finalFlag != rightFlag)
    {
        note = SimTrace_Format("final flag %u, expected %u", answer.finalFlag, rightFlag);
    }
    // The test of expected comes first because current_ may be past the last transfer when no
    // answer is awaited.
    const bool forUs = answer.expected && answer.channel == config_.transfers[current_].channel;
    if (answer.expected && !forUs)
    {
        note += std::string(note.empty() ? "" : "; ") +
                SimTrace_Format("channel %u, expected %u", answer.channel,
                                config_.transfers[current_].channel);
    }
    Log(SimTrace_Format("xsdo answer channel %u final %u: ", answer.channel, answer.finalFlag) +
        SimTrace_Hex(answer.frame, sizeof answer.frame) + (answer.expected ? "" : " (unexpected)") +
        (note.empty() ? "" : " [" + note + "]"));
    if (answer.expected && !note.empty())
    {
        SimXsdoResult& result = results_[current_];
        result.note += std::string(result.note.empty() ? "" : "; ") + note;
    }
    // An answer on another channel leaves the transfer waiting until its own answer or the
    // deadline comes.
    if (!forUs)
    {
        return;
    }
    const SimXsdoTransfer& transfer = config_.transfers[current_];
    // Checked before the kind, since an abort ends every transfer the same way. The code is in
    // bytes 4-7, low byte first: 00 00 02 06 reads as 0x06020000.
    if (command == kAbort)
    {
        if (transfer.kind == SIM_XSDO_RAW)
        {
            results_[current_].data.assign(answer.frame, answer.frame + 8);
        }
        Finish(SIM_XSDO_ABORTED, ReadLe32(answer.frame + 4), "");
        return;
    }
    switch (transfer.kind)
    {
        case SIM_XSDO_UPLOAD: HandleUpload(answer.frame); break;
        case SIM_XSDO_DOWNLOAD: HandleDownload(answer.frame); break;
        case SIM_XSDO_RAW:
            // A raw transfer is a single exchange: whatever frame comes back is kept whole and
            // counts as success.
            results_[current_].data.assign(answer.frame, answer.frame + 8);
            Finish(SIM_XSDO_OK, 0, "");
            break;
    }
}

void SimXsdoClient::HandleUpload(const uint8_t* frame)
{
    const uint8_t command = frame[0];
    std::vector<uint8_t>& data = results_[current_].data;
    // The first answer either holds all the data or opens the segmented phase; later answers are
    // segments.
    if (!segmentedPhase_)
    {
        if ((command & kScsMask) != kScsInitiateUpload)
        {
            SendAbort(SIM_ABORT_COMMAND, SimTrace_Format("unexpected answer 0x%02X", command));
            return;
        }
        if (command & kExpeditedBit)
        {
            // Bits 2-3 count the unused bytes when the size bit is set: 0x4F leaves 4 - 3 = 1
            // byte. Without the size bit all four are kept.
            const size_t count =
                command & kSizeBit ? kExpeditedData - ((command >> 2) & 3) : kExpeditedData;
            data.assign(frame + 4, frame + 4 + count);
            Finish(SIM_XSDO_OK, 0, "");
            return;
        }
        sizeKnown_ = (command & kSizeBit) != 0;
        size_ = ReadLe32(frame + 4);
        segmentedPhase_ = true;
        toggle_ = 0;
        Prepare(kUploadSegmentRequest, nullptr, 0, false);
        return;
    }
    if ((command & kScsMask) != kScsUploadSegment)
    {
        SendAbort(SIM_ABORT_COMMAND, SimTrace_Format("unexpected answer 0x%02X", command));
        return;
    }
    // The server has to repeat the toggle of the request; a repeated or skipped segment would show
    // here before its data is added.
    if ((command & kToggleBit) != toggle_)
    {
        SendAbort(SIM_ABORT_TOGGLE, "toggle bit not alternated");
        return;
    }
    // Bits 1-3 count the unused bytes: 0x09 gives 7 - 4 = 3 bytes in a last segment.
    const size_t count = kSegmentData - ((command >> 1) & 7);
    // Tested before the insert, so the result never exceeds the limit, though it may reach it
    // exactly.
    if (data.size() + count > kMaxUpload)
    {
        SendAbort(SIM_ABORT_MEMORY, "upload too long");
        return;
    }
    data.insert(data.end(), frame + 1, frame + 1 + count);
    if (!(command & kLastBit))
    {
        // The requests alternate between 0x60 and 0x70.
        toggle_ ^= kToggleBit;
        Prepare(static_cast<uint8_t>(kUploadSegmentRequest | toggle_), nullptr, 0, false);
        return;
    }
    // The announced size is compared only at the end. A mismatch is a protocol error without an
    // abort frame, and the received bytes stay in the result.
    if (sizeKnown_ && data.size() != size_)
    {
        Finish(SIM_XSDO_PROTOCOL_ERROR, 0,
               SimTrace_Format("received %u bytes, announced %u",
                               static_cast<unsigned>(data.size()), size_));
        return;
    }
    Finish(SIM_XSDO_OK, 0, "");
}

void SimXsdoClient::HandleDownload(const uint8_t* frame)
{
    const uint8_t command = frame[0];
    const SimXsdoTransfer& transfer = config_.transfers[current_];
    if (!segmentedPhase_)
    {
        // The whole byte must be 0x60; an answer such as 0x61 has the right top bits and is still
        // refused.
        if ((command & kScsMask) != kScsInitiateDownload || command != kInitiateDownloadResponse)
        {
            SendAbort(SIM_ABORT_COMMAND, SimTrace_Format("unexpected answer 0x%02X", command));
            return;
        }
        // Must stay the same condition as in BeginTransfer, or the client would wait for the wrong
        // kind of exchange.
        const bool expedited =
            !transfer.segmented && !transfer.data.empty() && transfer.data.size() <= kExpeditedData;
        if (expedited)
        {
            Finish(SIM_XSDO_OK, 0, "");
            return;
        }
        segmentedPhase_ = true;
        toggle_ = 0;
        PrepareSegment();
        return;
    }
    if ((command & kScsMask) != kScsDownloadSegment)
    {
        SendAbort(SIM_ABORT_COMMAND, SimTrace_Format("unexpected answer 0x%02X", command));
        return;
    }
    if ((command & kToggleBit) != toggle_)
    {
        SendAbort(SIM_ABORT_TOGGLE, "toggle bit not alternated");
        return;
    }
    // Refers to the segment this answer confirms, because PrepareSegment set it when that segment
    // was built.
    if (lastSegment_)
    {
        Finish(SIM_XSDO_OK, 0, "");
        return;
    }
    // The toggle has to change before PrepareSegment, which puts it into the command byte.
    toggle_ ^= kToggleBit;
    PrepareSegment();
}

// Stores the frame and its channel before calling Finish, which moves on to the next transfer. The
// code goes low byte first, so 0x05040001 ends the frame as 01 00 04 05.
void SimXsdoClient::SendAbort(uint32_t code, const std::string& note)
{
    const SimXsdoTransfer& transfer = config_.transfers[current_];
    const uint8_t frame[8] = {kAbort,
                              static_cast<uint8_t>(transfer.index),
                              static_cast<uint8_t>(transfer.index >> 8),
                              transfer.subIndex,
                              static_cast<uint8_t>(code),
                              static_cast<uint8_t>(code >> 8),
                              static_cast<uint8_t>(code >> 16),
                              static_cast<uint8_t>(code >> 24)};
    memcpy(abortFrame_, frame, sizeof frame);
    abortChannel_ = transfer.channel;
    abortPending_ = true;
    Finish(SIM_XSDO_PROTOCOL_ERROR, code, note);
}

void SimXsdoClient::Finish(SimXsdoStatus status, uint32_t abortCode, const std::string& note)
{
    SimXsdoResult& result = results_[current_];
    result.status = status;
    result.abortCode = abortCode;
    // Added after the notes HandleAnswer may have left, so that an earlier flag or channel
    // mismatch stays visible.
    if (!note.empty())
    {
        result.note += std::string(result.note.empty() ? "" : "; ") + note;
    }
    std::string line = SimTrace_Format("xsdo transfer %u ", static_cast<unsigned>(current_ + 1)) +
                       Describe(config_.transfers[current_]) + ": ";
    switch (status)
    {
        case SIM_XSDO_OK:
            line += "ok";
            if (!result.data.empty())
            {
                line += SimTrace_Format(" %u bytes ", static_cast<unsigned>(result.data.size())) +
                        SimTrace_Hex(result.data.data(), result.data.size());
            }
            break;
        case SIM_XSDO_ABORTED: line += SimTrace_Format("aborted 0x%08X", abortCode); break;
        case SIM_XSDO_NO_ANSWER: line += "no answer"; break;
        default:
            line += "protocol error";
            // Zero means that no abort was sent, as with a size mismatch after an upload.
            if (abortCode != 0)
            {
                line += SimTrace_Format(", sent abort 0x%08X", abortCode);
            }
            break;
    }
    if (!result.note.empty())
    {
        line += " [" + result.note + "]";
    }
    Log(line);
    // Has to come last, since the result and the description above are looked up through current_.
    ++current_;
    phase_ = PHASE_WAITING;
}
