// The process's peak resident set size, as a benchmark reports it beside its figures.
//
// The kernel's `ru_maxrss` keeps, across exec, the peak of the process image that started the benchmark: a benchmark
// started from a script (a Python parent of 14 MB) reported that parent's peak as its own floor. The high-water mark
// of the process's own address space (`VmHWM` in /proc/self/status) starts afresh at exec and is read instead;
// `ru_maxrss` stays the fallback where that file cannot be read.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

namespace novrix::bench {

// The peak resident size of this process image so far, in KiB.
inline long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Sets `peak_rss_MB`: the process's peak so far (run one benchmark per process to read it per workload).
inline void ReportPeakResident(benchmark::State& state) {
  state.counters["peak_rss_MB"] = static_cast<double>(PeakResidentKiB()) / 1024.0;
}

} // namespace novrix::bench
