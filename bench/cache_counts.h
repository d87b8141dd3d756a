// The counters of NOVRIX's table caches (the record cache, the index-page cache and the BLOB block cache: hits,
// misses, file reads and write operations) reported as benchmark counters beside a workload's figures: a cache that
// misbehaves shows as misses and reads where hits were expected.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/storage/data_table.h"

namespace novrix::bench {

// As the counters rec_hit ... blob_write; `perIteration`: the counts cover every iteration and are shown divided by
// their number (else they are one iteration's).
inline void ReportCacheCounters(benchmark::State& state, const TCacheCounters& counts, bool perIteration) {
  const struct {
    const char* name;
    std::uint64_t value;
  } counters[] = {{"rec_hit", counts.RecordHits},     {"rec_miss", counts.RecordMisses},
                  {"rec_read", counts.RecordReads},   {"rec_write", counts.RecordWrites},
                  {"page_hit", counts.PageHits},      {"page_miss", counts.PageMisses},
                  {"page_read", counts.PageReads},    {"page_write", counts.PageWrites},
                  {"blob_hit", counts.BlockHits},     {"blob_miss", counts.BlockMisses},
                  {"blob_read", counts.BlockReads},   {"blob_write", counts.BlockWrites}};
  for (const auto& counter : counters) {
    state.counters[counter.name] =
        benchmark::Counter(static_cast<double>(counter.value),
                           perIteration ? benchmark::Counter::kAvgIterations : benchmark::Counter::kDefaults);
  }
}

} // namespace novrix::bench
