#pragma once
// The parser's complaints in the program's own words: every usage error
// becomes one short Portuguese sentence naming the argument at fault.
#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace corv {

// " 'value'" for UTF-8 text; nothing for other bytes, which are never
// echoed to the terminal.
std::string quoted_if_text(const std::string& value);

// `app` is the top-level command as the failed parse left it; `rule_failure`
// is the sentence of the value rule that failed, if one did.
std::string usage_error_text(const CLI::ParseError& error, const CLI::App& app, const std::string& rule_failure);

// A flag given a value ("--delete-partial=true"): flags take none.
std::string flag_with_value_text(const std::string& flag);

}  // namespace corv
