// SPDX-License-Identifier: Apache-2.0
// What the gateway answers, as text. Every response begins with the
// request's "[<sequence>] " (when it gave one) and ends with CR LF:
//
//   OK
//   <value>
//   ERROR:0x<8 hex digits> #<abort text>     an SDO abort code
//   ERROR:<number> #<text>                   a gateway error, 100 to 107
//
// A response of several lines (the help) separates them with LF alone and
// ends with CR LF.
#ifndef VORA_GATE_GATETEXTS_H
#define VORA_GATE_GATETEXTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "gate/GateRequest.h"

// The text of an SDO abort code (those of CiA 301, and 0x08040020, which the
// host's SDO client gives an answer it cannot place), or "Unknown abort code".
const char* GateText_Abort(uint32_t code);

// The text of a gateway error (100 to 107), or "Unknown error".
const char* GateText_Error(unsigned error);

// Each appends one whole response to out.
void GateResponse_Ok(std::string& out, const GateRequest& request);
void GateResponse_Error(std::string& out, const GateRequest& request, unsigned error);
void GateResponse_Abort(std::string& out, const GateRequest& request, uint32_t code);
// The read's bytes as the request's type (hex bytes without one); a read
// that does not fit its type answers GateTypeMismatchAbort.
void GateResponse_Read(std::string& out, const GateRequest& request, const uint8_t* data,
                       size_t size);
// help (datatypes false) or help datatype.
void GateResponse_Help(std::string& out, const GateRequest& request, bool datatypes);

#endif
