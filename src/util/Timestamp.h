// Local time as the service writes it in file names and log lines. Any
// thread.
#pragma once
#include <string>

// date := "YYYY-MM-DD", time := "HH-MM-SS-mmm" of one reading of the clock.
void GetLocalDateAndTime(std::wstring& date, std::wstring& time);
// "YYYY-MM-DD HH-MM-SS-mmm".
std::wstring GetLocalTimestamp();
