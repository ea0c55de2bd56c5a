// The update service's reply comes unauthenticated from the network: any body must parse to one of
// the known outcomes, and only a web address may ever be handed to the browser.
#include "update/UpdateCheck.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  }
  return true;
}

void check(bool condition) {
  if (!condition)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const UpgradeReply reply = UpdateCheck::parseReply(body);

  // Fields are separated by ","; the code is matched whole and exactly.
  const auto firstComma = body.find(',');
  const std::string code = body.substr(0, firstComma);
  std::string second;
  if (firstComma != std::string::npos)
    second = body.substr(firstComma + 1, body.find(',', firstComma + 1) - firstComma - 1);

  int expected = UpgradeReply::kNothing;
  if (code == "08")
    expected = UpgradeReply::kOptional;
  else if (code == "09")
    expected = UpgradeReply::kMandatory;
  else if (code == "14")
    expected = UpgradeReply::kOpenAndQuit;
  else if (code == "6159")
    expected = UpgradeReply::kQuit;
  check(reply.status == expected);

  const bool carriesAddress = expected == UpgradeReply::kOptional || expected == UpgradeReply::kMandatory ||
                              expected == UpgradeReply::kOpenAndQuit;
  check(reply.url == (carriesAddress ? second : std::string()));

  if (UpdateCheck::isOpenableAddress(reply.url)) {
    check(startsWithNoCase(reply.url, "http://") || startsWithNoCase(reply.url, "https://"));
    for (const char c : reply.url)
      check(static_cast<unsigned char>(c) >= 0x20 && c != ' ');
  }
  return 0;
}
