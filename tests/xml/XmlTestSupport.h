// Helpers of the XML tests: readable wide text in failure messages.
#pragma once
#include <string>

#include "platform/Text.h"

namespace xmltest {

inline std::string N(const std::wstring& w) { return platform::WideToUtf8(w); }

}  // namespace xmltest
