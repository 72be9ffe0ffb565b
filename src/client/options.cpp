#include "client/options.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "client/cli.h"

namespace parlowen::client {
namespace {

bool ParseNumber(std::string_view text, double& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ClientOptions> ParseClientArguments(int argc, const char* const* argv,
                                                  std::string* error) {
  ClientOptions options;
  auto fail = [error](std::string why) -> std::optional<ClientOptions> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    options.help = flag == "--help" || flag == "-h";
    options.version = flag == "--version";
    if (options.help || options.version) return options;
    if (flag != "--host" && flag != "--port" && flag != "--script" && flag != "--timeout") {
      return fail((flag.starts_with("-") ? "unknown option '" : "unexpected argument '") +
                  std::string(flag) + "'");
    }
    if (i + 1 >= argc) return fail("option '" + std::string(flag) + "' needs a value");
    const std::string_view value = argv[++i];
    double number = 0;
    if (flag == "--host") {
      options.host = value;
    } else if (flag == "--port" && ParseNumber(value, number) && number >= 1 && number <= 65535 &&
               number == static_cast<int>(number)) {
      options.port = static_cast<std::uint16_t>(number);
    } else if (flag == "--script") {
      options.script = value;
    } else if (flag == "--timeout" && ParseNumber(value, number) && number > 0 && number < 86400) {
      options.timeout = Duration(static_cast<long long>(number * 1000));
    } else {
      return fail("bad value '" + std::string(value) + "' for " + std::string(flag));
    }
  }
  return options;
}

std::string ClientUsage() {
  std::string usage =
      "usage: parlowen-client [--host H] [--port P] [--script FILE] [--timeout S]\n";
  usage += LineSyntaxHelp();
  return usage;
}

std::string ClientVersion() {
  return "parlowen-client " PARLOWEN_VERSION;
}

}  // namespace parlowen::client
