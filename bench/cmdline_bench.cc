// Normalising and " -API" removal on command lines from 1 Ki to 32 Ki code
// units; the fitted complexity should read O(N).
#include <benchmark/benchmark.h>

#include <string>

#include "cmdline/cmdline.h"

namespace {

// A mix of what real lines hold: plain words, options with values, quoted
// options with blanks, quoted arguments and double spaces.
std::u16string MixedLine(size_t length) {
  const std::u16string pieces[] = {u"-Lid12345 ", u"\"-Lfn=C:\\my dir\\x.log\" ", u"word  ", u"\"a b\"c ",
                                   u"-Lrf ", u"-x\"y z\" "};
  std::u16string line;
  for (size_t i = 0; line.size() < length; ++i) line += pieces[i % std::size(pieces)];
  line.resize(length);
  return line;
}

// " -API" over and over: one removal every five code units.
std::u16string RepeatedApi(size_t length) {
  std::u16string line;
  while (line.size() < length) line += u" -API";
  line.resize(length);
  return line;
}

// " - - ... -API...API": every removal makes the next occurrence.
std::u16string NestedApi(size_t length) {
  size_t depth = length / 5;
  std::u16string line;
  for (size_t i = 0; i < depth; ++i) line += u" -";
  for (size_t i = 0; i < depth; ++i) line += u"API";
  line.resize(length, u'x');
  return line;
}

void BM_NormaliseCommandLine(benchmark::State& state) {
  std::u16string line = MixedLine(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cmdline::NormaliseCommandLine(line));
  state.SetComplexityN(state.range(0));
}

void RemoveAllFrom(benchmark::State& state, const std::u16string& line) {
  for (auto _ : state) {
    std::u16string text = line;
    cmdline::RemoveAll(text, u" -API");
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(state.range(0));
}

void BM_RemoveAll_Repeated(benchmark::State& state) {
  RemoveAllFrom(state, RepeatedApi(static_cast<size_t>(state.range(0))));
}

void BM_RemoveAll_Nested(benchmark::State& state) {
  RemoveAllFrom(state, NestedApi(static_cast<size_t>(state.range(0))));
}

void BM_FindOptionValue(benchmark::State& state) {
  std::u16string line = MixedLine(static_cast<size_t>(state.range(0))) + u" -Lzz9";
  for (auto _ : state) benchmark::DoNotOptimize(cmdline::FindOptionValue(line, u"-Lzz"));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_NormaliseCommandLine)->RangeMultiplier(2)->Range(1 << 10, 1 << 15)->Complexity();
BENCHMARK(BM_RemoveAll_Repeated)->RangeMultiplier(2)->Range(1 << 10, 1 << 15)->Complexity();
BENCHMARK(BM_RemoveAll_Nested)->RangeMultiplier(2)->Range(1 << 10, 1 << 15)->Complexity();
BENCHMARK(BM_FindOptionValue)->RangeMultiplier(2)->Range(1 << 10, 1 << 15)->Complexity();
