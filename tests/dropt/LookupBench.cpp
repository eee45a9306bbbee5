// SPDX-License-Identifier: Apache-2.0
// Prints how long one option lookup takes for growing tables, with the sorted
// lookup tables and with the linear scan the parser falls back to when they
// cannot be allocated. Not a test: it only reports figures.
#include "FailingAlloc.h"
#include "dropt/dropt.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

const int kArgsPerParse = 1000;

double NanosecondsPerLookup(size_t tableSize, bool linear)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < tableSize; i++)
    {
        names.push_back("option" + std::to_string((i * 7919) % tableSize));
    }
    bool flag = false;
    std::vector<dropt_option> table;
    for (const std::string& name : names)
    {
        table.push_back({'\0', name.c_str(), "d", NULL, dropt_handle_bool, &flag, 0, 0});
    }
    table.push_back({'\0', NULL, NULL, NULL, NULL, NULL, 0, 0});

    std::vector<std::string> args;
    for (int i = 0; i < kArgsPerParse; i++)
    {
        args.push_back("--" + names[(static_cast<size_t>(i) * 104729) % tableSize]);
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
    {
        argv.push_back(&arg[0]);
    }
    argv.push_back(NULL);

    dropt_context* context = dropt_new_context(table.data(), NULL);
    // Every parse tries to build missing lookup tables; refusing them all
    // keeps the scan. A valid argument list allocates nothing else.
    failing_alloc::Scope scope(linear ? 1 : 0, failing_alloc::kAllLater);
    dropt_parse(context, -1, argv.data());
    int rounds = 0;
    auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> elapsed{};
    do
    {
        dropt_parse(context, -1, argv.data());
        rounds++;
        elapsed = std::chrono::steady_clock::now() - start;
    } while (elapsed.count() < 0.2);
    if (linear != (context->sortedByLong == NULL))
    {
        fprintf(stderr, "lookup tables not as intended\n");
    }
    dropt_free_context(context);
    return elapsed.count() * 1e9 / (static_cast<double>(rounds) * kArgsPerParse);
}

} // namespace

int main()
{
    printf("%10s %18s %18s\n", "options", "sorted ns/lookup", "linear ns/lookup");
    for (size_t size : {10u, 100u, 1000u, 10000u})
    {
        printf("%10zu %18.1f %18.1f\n", size, NanosecondsPerLookup(size, false),
               NanosecondsPerLookup(size, true));
    }
    return 0;
}
