// Micro-benchmarks of the value texts, each beside a baseline measured in the
// same run: the standard library's own number and date formatting.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "export/value_text.h"
#include "platform/clock.h"

namespace vorta {
namespace {

// Times the text formatting of doubles, decimals and date-times next to standard library
// formatting of the same inputs. Generators with fixed seeds build the inputs, so a benchmark and
// its baseline see identical values in identical order, in this run and the next. Each benchmark
// sets up its formatter, then hands the values and a small append callback to one shared loop,
// which times the callback alone. That loop wraps its index by this count, so a generator must
// return at least this many values.
constexpr size_t kValues = 4096;

// Prices and quantities as a store holds them: few decimals, modest size.
std::vector<double> StoreDoubles() {
  std::mt19937_64 random(1);
  // Drawn as whole cents from -1000.00 to 100000.00, so each value is the double nearest to a
  // two-decimal number: 1999 becomes 19.99.
  std::uniform_int_distribution<int64_t> cents(-100000, 10000000);
  std::vector<double> values;
  for (size_t i = 0; i < kValues; ++i) values.push_back(static_cast<double>(cents(random)) / 100);
  return values;
}

// Doubles with all 53 bits in use, over a wide exponent range.
std::vector<double> FullDoubles() {
  std::mt19937_64 random(2);
  std::uniform_real_distribution<double> mantissa(1, 2);
  std::uniform_int_distribution<int> exponent(-60, 60);
  std::vector<double> values;
  for (size_t i = 0; i < kValues; ++i) {
    // Scaling by a power of two is exact here, so the mantissa keeps its random low bits;
    // magnitudes run from 2^-60 to just under 2^61.
    values.push_back(std::ldexp(mantissa(random), exponent(random)));
  }
  return values;
}

std::vector<Decimal> Decimals() {
  std::mt19937_64 random(3);
  std::uniform_int_distribution<uint64_t> units(0, 100000000000);
  std::vector<Decimal> values;
  // With scale 4, the largest draw, 100000000000, stands for 10000000.0000.
  for (size_t i = 0; i < kValues; ++i) values.push_back(Decimal{i % 7 == 0, units(random), 4});
  return values;
}

std::vector<DateTime> DateTimes() {
  std::mt19937_64 random(4);
  std::uniform_real_distribution<double> days(36526, 47482);  // 2000 to 2030
  std::vector<DateTime> values;
  for (size_t i = 0; i < kValues; ++i) {
    // Every eighth at midnight, as a date column often is.
    const double d = days(random);
    // The day is drawn before the choice, so changing the midnight share leaves the other values
    // as they are.
    values.push_back(DateTime{i % 8 == 0 ? std::floor(d) : d});
  }
  return values;
}

const FormatSettings& Settings() {
  static const FormatSettings settings = [] {
    FormatSettings s;
    s.short_date_format = "dd/MM/yyyy";
    s.long_time_format = "hh:mm:ss";
    return s;
  }();
  return settings;
}

template <typename T, typename Fn>
void Run(benchmark::State& state, const std::vector<T>& values, Fn append) {
  std::string out;
  // Reserved ahead, and clear() keeps the capacity, so texts that fit do not add allocations to
  // the timing.
  out.reserve(64);
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    append(values[i++ % kValues], &out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_FloatText_Store(benchmark::State& state) {
  const ValueTexts texts(Settings());
  // The temporary vector lives until Run returns, so the reference Run takes stays valid, and
  // filling it happens before timing starts.
  Run(state, StoreDoubles(), [&](double v, std::string* out) { texts.AppendFloat(v, out); });
}
void BM_FloatText_Full(benchmark::State& state) {
  const ValueTexts texts(Settings());
  Run(state, FullDoubles(), [&](double v, std::string* out) { texts.AppendFloat(v, out); });
}
void BM_Baseline_Snprintf15g_Store(benchmark::State& state) {
  Run(state, StoreDoubles(), [](double v, std::string* out) {
    char buf[32];
    // The append reads buf only after snprintf, its argument, has filled it. The longest %.15g
    // text is well under 32 characters, so the returned length is what was written.
    out->append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%.15g", v)));
  });
}
void BM_Baseline_Snprintf15g_Full(benchmark::State& state) {
  Run(state, FullDoubles(), [](double v, std::string* out) {
    char buf[32];
    out->append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%.15g", v)));
  });
}
void BM_Baseline_ToCharsShortest_Full(benchmark::State& state) {
  Run(state, FullDoubles(), [](double v, std::string* out) {
    char buf[32];
    // Shortest round-trip text can need 17 digits where %.15g stops at 15, so the two baselines do
    // different work. to_chars writes no terminator; ptr marks the end.
    out->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  });
}

void BM_DecimalText(benchmark::State& state) {
  const ValueTexts texts(Settings());
  Run(state, Decimals(), [&](const Decimal& v, std::string* out) { texts.AppendDecimal(v, out); });
}
void BM_Baseline_ToCharsUnits(benchmark::State& state) {
  Run(state, Decimals(), [](const Decimal& v, std::string* out) {
    char buf[24];
    // Digits only, without sign or decimal point, so this is a floor for the decimal text rather
    // than an equal. A 64-bit value has at most 20 digits.
    out->append(buf, std::to_chars(buf, buf + sizeof buf, v.magnitude).ptr);
  });
}

void BM_DateTimeText(benchmark::State& state) {
  const ValueTexts texts(Settings());
  Run(state, DateTimes(), [&](DateTime v, std::string* out) { texts.AppendDateTime(v, out); });
}
void BM_StampPattern(benchmark::State& state) {
  // Built outside the loop, so the pattern's construction is not part of the measured time.
  const DateTimePattern pattern(kStampPattern, Settings());
  Run(state, DateTimes(), [&](DateTime v, std::string* out) { pattern.AppendTo(v, out); });
}
void BM_SalesDatePattern(benchmark::State& state) {
  const DateTimePattern pattern(kSalesDatePattern, Settings());
  Run(state, DateTimes(), [&](DateTime v, std::string* out) { pattern.AppendTo(v, out); });
}
// The same text as the sales date through the C library: gmtime_r + strftime.
void BM_Baseline_Strftime(benchmark::State& state) {
  Run(state, DateTimes(), [](DateTime v, std::string* out) {
    // 25569 is the day number of 1970-01-01: day 36526 gives 10957 days, or 946684800 seconds,
    // which is 2000-01-01. The cast drops fractions of a second.
    const auto seconds = static_cast<time_t>((v.days - 25569) * 86400);
    tm fields{};
    gmtime_r(&seconds, &fields);
    char buf[32];
    out->append(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &fields));
  });
}

// Benchmarks run in registration order by default, which puts baselines right after the texts they
// are compared with.
BENCHMARK(BM_FloatText_Store);
BENCHMARK(BM_Baseline_Snprintf15g_Store);
BENCHMARK(BM_FloatText_Full);
BENCHMARK(BM_Baseline_Snprintf15g_Full);
BENCHMARK(BM_Baseline_ToCharsShortest_Full);
BENCHMARK(BM_DecimalText);
BENCHMARK(BM_Baseline_ToCharsUnits);
BENCHMARK(BM_DateTimeText);
BENCHMARK(BM_StampPattern);
BENCHMARK(BM_SalesDatePattern);
BENCHMARK(BM_Baseline_Strftime);

}  // namespace
}  // namespace vorta
