#pragma once
// The close of every bench program: run the benchmarks the command line
// selects, then print for each pair (our code, the same work straight
// through OpenSSL) the ratio of their times per iteration, and of their
// peak heap use when the program registered a memory manager.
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

// Keeps each benchmark's time per iteration, and its peak heap use when
// measured, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
            if (run.memory_result && run.memory_result->max_bytes_used > 0)
                peaks[run.benchmark_name()] =
                    static_cast<double>(run.memory_result->max_bytes_used);
        }
    }
    std::map<std::string, double> times;
    std::map<std::string, double> peaks;
};

// Prints "ratio <what> <label>: <ours / theirs>" for each pair whose two
// sides ran without error, and "peak <what> <label>: <ratio> (<ours> MiB /
// <theirs> MiB)" for each pair whose peaks were measured.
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
    for (const RatioPair& p : pairs) {
        auto ours = reporter.peaks.find(p.ours);
        auto theirs = reporter.peaks.find(p.theirs);
        if (ours != reporter.peaks.end() && theirs != reporter.peaks.end())
            std::printf("peak  %-8s %s: %.2f (%.1f MiB / %.1f MiB)\n", p.what, label,
                        ours->second / theirs->second, ours->second / 1048576.0,
                        theirs->second / 1048576.0);
    }
}

}  // namespace bench
