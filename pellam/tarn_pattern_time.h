#pragma once
// Reading a time text laid out by a pattern, for the CRL clients' issue
// time. Part of libpellam's C layer; internal, never exported.
#include <cstdint>

// The time (seconds since 1970-01-01 00:00:00 UTC) that `text` states in the
// layout of `pattern`, or -1. The pattern marks where each field stands:
// "YYYY" (or "YY", 00-49 being 20YY), "MM" (or "MMC", a three-letter month
// name in any case), "DD", "HH", "MI", "SS"; the first occurrence of each
// mark counts and the characters of `text` under the other positions are
// not looked at. Missing fields read as month and day 01, time 00. Text and
// pattern must be equally long, the fields digits and a valid UTC time.
// A pattern without year reads the latest such date that is not in the
// future (the current UTC year, else the year before).
int64_t TARN_PatternTime2Time(const char* text, const char* pattern);

// The same against a given current time: the seam through which tests fix
// the clock.
int64_t TARN_PatternTime2TimeAt(const char* text, const char* pattern, int64_t now);
