#include "xml/XmlResults.h"

#include <cwchar>

#include "xml/XmlMarkup.h"

void RecordXmlResult(std::wstring& results, std::wstring_view code, const wchar_t* textName,
                     std::wstring_view textValue, const wchar_t* numberName, int64_t number, int64_t offset2) {
  if (results.size() >= XML_RESULT_TEXT_CAP) return;
  // The result text is a run of empty elements without separators; each
  // one is appended whole, so the text stays a sequence of complete tags.
  results.push_back(L'<');
  results.append(code);
  auto writeNumber = [&results](const wchar_t* name, int64_t value) {
    wchar_t digits[24];
    swprintf(digits, 24, L"%lld", static_cast<long long>(value));
    results.push_back(L' ');
    results.append(name);
    results.append(L"=\"");
    results.append(digits);
    results.push_back(L'"');
  };
  if (textName != nullptr) {
    results.push_back(L' ');
    results.append(textName);
    results.append(L"=\"");
    EncodeXmlText(textValue, true, results);
    results.push_back(L'"');
  }
  if (numberName != nullptr && !(number == -1 && std::wstring_view(numberName) == XML_ATTR_OFFSET))
    writeNumber(numberName, number);
  if (offset2 != -1) writeNumber(XML_ATTR_OFFSET2, offset2);
  results.append(L"/>");
}
