#pragma once
// The close of every bench program: run the benchmarks the command line
// selects, then print for each pair (our code, the same work straight
// through OpenSSL) the ratio of their times per iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct RatioPair
{
    const char* what;
    const char* ours;
    const char* theirs;
};

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

// Prints "ratio <what> <label>: <ours / theirs>" for each pair whose two
// sides ran without error.
inline void RunAndPrintRatios(const char* label, std::initializer_list<RatioPair> pairs)
{
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const RatioPair& p : pairs) {
        auto ours = reporter.times.find(p.ours);
        auto theirs = reporter.times.find(p.theirs);
        if (ours != reporter.times.end() && theirs != reporter.times.end() && theirs->second > 0)
            std::printf("ratio %-8s %s: %.2f\n", p.what, label, ours->second / theirs->second);
    }
}

}  // namespace bench
