#include "usage_errors.hpp"

#include "corv/json.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <string_view>
#include <vector>

namespace corv {

namespace {

bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg.front() == '-'; }

// The options of the subcommand reached, then the top level's.
std::vector<const CLI::Option*> options_in_reach(const CLI::App& app) {
  std::vector<const CLI::Option*> out;
  for (const CLI::App* sub : app.get_subcommands()) {
    for (const CLI::Option* opt : sub->get_options()) out.push_back(opt);
  }
  for (const CLI::Option* opt : app.get_options()) out.push_back(opt);
  return out;
}

// CLI11 keeps its diagnostics as text only; the name it puts first is the
// argument at fault ("--output: 1 required TEXT missing", "delete-partial was
// given a disallowed flag override"), shown here as the user writes it.
std::string leading_name(const CLI::App& app, std::string_view what) {
  const std::string word(what.substr(0, what.find_first_of(": ")));
  if (word.empty()) return word;
  for (const CLI::Option* opt : options_in_reach(app)) {
    for (const std::string& form : {word, "--" + word, "-" + word}) {
      if (opt->check_name(form)) return opt->get_name();
    }
  }
  return word;
}

std::string unexpected_argument(const std::vector<std::string>& left) {
  for (const auto& arg : left) {
    if (arg == "--") continue;
    if (looks_like_option(arg)) return fmt::format("opção desconhecida{}", quoted_if_text(arg.substr(0, arg.find('='))));
    return fmt::format("argumento inesperado{}", quoted_if_text(arg));
  }
  return "argumento inesperado";
}

std::string missing_required(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  if (chosen.empty()) {
    // Without a subcommand the parser only says that one is required; name
    // the word that was meant as one.
    for (const auto& arg : app.remaining(true)) {
      if (arg == "--") continue;
      if (looks_like_option(arg)) return unexpected_argument({arg});
      return fmt::format("subcomando desconhecido{}", quoted_if_text(arg));
    }
    return "falta o subcomando";
  }
  for (const CLI::Option* opt : chosen.front()->get_options()) {
    if (opt->get_required() && opt->count() == 0) {
      return fmt::format("falta o argumento obrigatório {}", opt->get_name());
    }
  }
  return "falta um argumento obrigatório";
}

std::string argument_mismatch(const CLI::App& app, std::string_view what) {
  const std::string name = leading_name(app, what);
  if (what.find("flag override") != std::string_view::npos) return flag_with_value_text(name);
  if (what.find("At Most") != std::string_view::npos) return fmt::format("a opção {} foi dada mais de uma vez", name);
  if (what.find("missing") != std::string_view::npos) return fmt::format("falta o valor da opção {}", name);
  return fmt::format("quantidade errada de valores para {}", name);
}

// "Could not convert: NAME = ...", "The value V is not an allowed value for
// NAME", "NAME: too many inputs for a flag".
std::string conversion(const CLI::App& app, std::string_view what) {
  constexpr std::string_view kCouldNot = "Could not convert: ";
  constexpr std::string_view kAllowed = " is not an allowed value for ";
  if (what.starts_with(kCouldNot)) {
    what.remove_prefix(kCouldNot.size());
  } else if (const auto at = what.rfind(kAllowed); at != std::string_view::npos) {
    what.remove_prefix(at + kAllowed.size());
  }
  const std::string name = leading_name(app, what);
  return name.empty() ? std::string("valor inválido") : fmt::format("valor inválido para {}", name);
}

}  // namespace

std::string quoted_if_text(const std::string& value) {
  return json::is_utf8(value) ? fmt::format(" '{}'", value) : std::string();
}

std::string flag_with_value_text(const std::string& flag) { return fmt::format("a opção {} não aceita valor", flag); }

std::string usage_error_text(const CLI::ParseError& error, const CLI::App& app, const std::string& rule_failure) {
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    return rule_failure.empty() ? std::string("valor inválido") : rule_failure;
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) return missing_required(app);
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) return unexpected_argument(app.remaining(true));
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) return argument_mismatch(app, error.what());
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) return conversion(app, error.what());
  return "linha de comando inválida";
}

}  // namespace corv
