/*
 * Turns the argument list into a Command or a ParseExit with the help of CLI11. Each call builds a
 * Grammar, which holds the parser, the text bound to its options and the last rule failure.
 * Validators check the values while CLI11 parses, and command() converts them afterwards, relying
 * on those checks. CLI11 reports help, version and errors by throwing, and parse_command_line maps
 * each exception to output texts and a status: 0 for help and version, 2 for usage errors.
 */
#include "grammar.hpp"

#include "number_rules.hpp"
#include "usage_errors.hpp"
#include "corv/json.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace corv {

namespace {

constexpr const char* kAbout = "corv: linha de comando do Corvane, gerenciador de downloads para Linux";
constexpr const char* kVersion = "corv 0.1.0";

// CLI11 pads every row to the help column, also when no help text follows.
class HelpFormatter final : public CLI::Formatter {
 public:
  // CLI11 lays out the text, which is then copied line by line without its trailing spaces. A line
  // of spaces shrinks to an empty one but keeps its newline, so the number of lines does not
  // change.
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
    std::string out;
    out.reserve(text.size());
    std::size_t line = 0;
    while (line < text.size()) {
      std::size_t end = text.find('\n', line);
      const bool last = end == std::string::npos;
      if (last) end = text.size();
      std::size_t kept = end;
      while (kept > line && text[kept - 1] == ' ') --kept;
      out.append(text, line, kept - line);
      if (!last) out += '\n';
      // On a last line without a newline this becomes text.size() + 1, which ends the loop.
      line = end + 1;
    }
    return out;
  }
};

// The value rules speak for themselves: the sentence of the last one that
// failed is kept in `failure` and becomes the usage error's text.
// Text arguments must be UTF-8; paths may hold any bytes.
CLI::Validator utf8_text(std::string* failure, const char* name) {
  // A CLI11 validator accepts a value by returning an empty string; any other text rejects it.
  // `failure` is captured as a pointer, so the string behind it must outlive the parse.
  return CLI::Validator(
      [failure, name](std::string& value) -> std::string {
        if (json::is_utf8(value)) return {};
        *failure = fmt::format("o texto de {} não é UTF-8 válido", name);
        return *failure;
      },
      "", "utf8");
}

// `parse` only decides whether the value passes; the number is dropped here and worked out again
// in command(). Both places must use the same parser for an option, or command() could dereference
// an empty optional.
template <class Parse>
CLI::Validator number_rule(Parse parse, const char* expected, std::string* failure, const char* name) {
  return CLI::Validator(
      [parse, expected, failure, name](std::string& value) -> std::string {
        if (parse(value)) return {};
        *failure = fmt::format("valor inválido{} para {}: {}", quoted_if_text(value), name, expected);
        return *failure;
      },
      "", "number");
}

// These bounds are the largest unsigned 64-bit and 32-bit values and have to agree with what the
// parsers accept.
constexpr const char* kUnsignedWanted = "esperado um número inteiro de 0 a 18446744073709551615";
constexpr const char* kRetriesWanted = "esperado um número inteiro de 0 a 4294967295";

// Every option value is bound as text; the numbers are converted afterwards
// with our own strict rules, which the validators have already applied.
struct Bound {
  // An option that is not given leaves its default here, and command() parses it like typed text,
  // so "8" and "5" must themselves satisfy the number rules.
  std::string get_url, get_output = ".", get_connections = "8", get_retries = "5";
  std::optional<std::string> get_name, get_sha256, get_referer, get_user_agent;
  std::string add_url;
  std::optional<std::string> add_output, add_name, add_sha256;
  std::string pause_id, resume_id, remove_id;
  bool remove_delete_partial = false;
  std::vector<std::string> help_topics;
};

// The options write into `v` and the validators hold the address of `rule_failure`, so a Grammar
// has to stay where it was built: the parser of a moved one would still point into the old object.
struct Grammar {
  CLI::App app{kAbout, "corv"};
  CLI::App* get = nullptr;
  CLI::App* add = nullptr;
  CLI::App* list = nullptr;
  CLI::App* undo = nullptr;
  CLI::App* pause = nullptr;
  CLI::App* resume = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* help = nullptr;
  std::shared_ptr<CLI::Formatter> formatter = std::make_shared<HelpFormatter>();
  Bound v;
  // Stays empty when no value rule has failed, as with an error that CLI11 finds by itself.
  std::string rule_failure;

  Grammar() {
    app.formatter(formatter);
    formatter->label("Usage", "Uso");
    formatter->label("OPTIONS", "OPÇÕES");
    formatter->label("SUBCOMMAND", "SUBCOMANDO");
    formatter->label("Positionals", "Argumentos");
    formatter->label("REQUIRED", "OBRIGATÓRIO");
    formatter->column_width(28);
    app.option_defaults()->group("Opções")->disable_flag_override();
    app.set_help_flag("-h,--help", "Mostra esta ajuda");
    app.set_version_flag("-V,--version", kVersion, "Mostra a versão");
    // Exactly one subcommand has to be given; command() relies on this when it picks the parsed
    // one.
    app.require_subcommand(1);
    // Has to come after the settings above: CLI11 gives a new subcommand its parent's formatter,
    // option defaults and help flag as they are at that moment, and subcommand() dereferences the
    // help flag.
    define_subcommands();
  }

  CLI::App* subcommand(const char* name, const char* about) {
    auto* sub = app.add_subcommand(name, about);
    sub->group("Subcomandos");
    sub->get_help_ptr()->group("Opções");
    return sub;
  }

  void define_subcommands() {
    get = subcommand("get",
                     "Baixa uma URL diretamente, sem o daemon. Ctrl-C pausa; rode o mesmo comando para retomar");
    get->add_option("URL", v.get_url)->type_name("")->required()->check(utf8_text(&rule_failure, "URL"));
    get->add_option("-o,--output", v.get_output, "Pasta de destino")->type_name("OUTPUT")->capture_default_str();
    get->add_option("-c,--connections", v.get_connections, "Número de conexões simultâneas")
        ->type_name("CONNECTIONS")
        ->capture_default_str()
        ->check(number_rule(parse_connections, kUnsignedWanted, &rule_failure, "--connections"));
    get->add_option("--retries", v.get_retries, "Tentativas por segmento antes de desistir")
        ->type_name("RETRIES")
        ->capture_default_str()
        ->check(number_rule(parse_retries, kRetriesWanted, &rule_failure, "--retries"));
    get->add_option("--name", v.get_name, "Nome do arquivo (substitui o sugerido pelo servidor)")
        ->type_name("NAME")
        ->check(utf8_text(&rule_failure, "--name"));
    get->add_option("--sha256", v.get_sha256, "SHA-256 esperado (hexadecimal)")
        ->type_name("SHA256")
        ->check(utf8_text(&rule_failure, "--sha256"));
    get->add_option("--referer", v.get_referer)->type_name("REFERER")->check(utf8_text(&rule_failure, "--referer"));
    get->add_option("--user-agent", v.get_user_agent)
        ->type_name("USER_AGENT")
        ->check(utf8_text(&rule_failure, "--user-agent"));

    add = subcommand("add", "Envia uma URL ao daemon (que precisa estar em execução)");
    add->add_option("URL", v.add_url)->type_name("")->required()->check(utf8_text(&rule_failure, "URL"));
    add->add_option("-o,--output", v.add_output, "Pasta de destino (padrão: a pasta configurada no daemon)")
        ->type_name("OUTPUT");
    add->add_option("--name", v.add_name)->type_name("NAME")->check(utf8_text(&rule_failure, "--name"));
    add->add_option("--sha256", v.add_sha256)->type_name("SHA256")->check(utf8_text(&rule_failure, "--sha256"));

    list = subcommand("list", "Lista os downloads do daemon");
    undo = subcommand("undo", "Desfaz o último arquivo movido pela organização automática");

    // CLI11 writes to `into` during the parse, long after this lambda has returned, so it must be
    // a field of `v` and not a local.
    auto id_arg = [this](CLI::App* sub, std::string& into) {
      sub->add_option("ID", into)
          ->type_name("")
          ->required()
          ->check(number_rule(parse_id, kUnsignedWanted, &rule_failure, "ID"));
    };
    pause = subcommand("pause", "Pausa um download");
    id_arg(pause, v.pause_id);
    resume = subcommand("resume", "Retoma um download");
    id_arg(resume, v.resume_id);
    remove = subcommand("remove", "Remove um download da lista. Os arquivos parciais só são apagados com --delete-partial");
    id_arg(remove, v.remove_id);
    remove->add_flag("--delete-partial", v.remove_delete_partial);

    help = subcommand("help", "Mostra esta ajuda ou a do subcomando indicado");
    // The vector accepts several names, so "corv help get add" parses, but help_subcommand() looks
    // only at the first.
    help->add_option("SUBCOMANDO", v.help_topics)->type_name("")->check(utf8_text(&rule_failure, "SUBCOMANDO"));
  }

  std::string top_help() const { return formatter->make_help(&app, "corv", CLI::AppFormatMode::Normal); }

  // The usage line of the deepest subcommand reached before the error.
  std::string usage_after_error() const {
    // CLI11 records a subcommand before parsing its arguments. After "corv get" without a URL the
    // usage line is therefore that of "corv get"; if no subcommand was reached, it is that of
    // "corv".
    const CLI::App* at = &app;
    std::string name = "corv";
    auto chosen = app.get_subcommands();
    if (!chosen.empty()) {
      at = chosen.front();
      name += " " + at->get_name();
    }
    return formatter->make_usage(at, name);
  }

  ParseExit usage_error(const std::string& message) const {
    return ParseExit{2, {},
                     fmt::format("erro: {}\n\n{}\nPara mais informações, use '--help'.\n", message,
                                 usage_after_error())};
  }

  ParseOutcome help_subcommand() const {
    if (v.help_topics.empty()) return ParseExit{0, top_help(), {}};
    const std::string& topic = v.help_topics.front();
    for (const CLI::App* sub : {get, add, list, undo, pause, resume, remove, help}) {
      if (sub->get_name() == topic) {
        return ParseExit{0, formatter->make_help(sub, "corv " + topic, CLI::AppFormatMode::Normal), {}};
      }
    }
    // `help` itself has been parsed by now, so the usage line shown with this error is that of
    // "corv help".
    return usage_error(fmt::format("subcomando desconhecido{}", quoted_if_text(topic)));
  }

  // Call only after a parse that threw nothing: the numbers have then passed their validators and
  // the optionals dereferenced here hold values. `help` must be dealt with beforehand, because the
  // final return takes whatever is left as `remove`.
  Command command() const {
    if (get->parsed()) {
      cmd::Get g;
      g.url = v.get_url;
      g.output = v.get_output;
      g.connections = *parse_connections(v.get_connections);
      g.retries = *parse_retries(v.get_retries);
      g.name = v.get_name;
      g.sha256 = v.get_sha256;
      g.referer = v.get_referer;
      g.user_agent = v.get_user_agent;
      return g;
    }
    if (add->parsed()) return cmd::Add{v.add_url, v.add_output, v.add_name, v.add_sha256};
    if (list->parsed()) return cmd::List{};
    if (undo->parsed()) return cmd::Undo{};
    if (pause->parsed()) return cmd::Pause{*parse_id(v.pause_id)};
    if (resume->parsed()) return cmd::Resume{*parse_id(v.resume_id)};
    return cmd::Remove{*parse_id(v.remove_id), v.remove_delete_partial};
  }
};

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  Grammar g;
  // Unlike an explicit --help, a bare "corv" writes the help to standard error and ends with
  // status 2.
  if (args.empty()) return ParseExit{2, {}, g.top_help()};

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  // The help and version exceptions derive from CLI::ParseError, so their handlers must stand
  // before its own, or --help would come out as a usage error.
  try {
    g.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, g.app.help(), {}};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{0, g.app.help("", CLI::AppFormatMode::All), {}};
  } catch (const CLI::CallForVersion& e) {
    return ParseExit{0, fmt::format("{}\n", e.what()), {}};
  } catch (const CLI::ParseError& e) {
    return g.usage_error(usage_error_text(e, g.app, g.rule_failure));
  }
  // CLI11 takes "--delete-partial=true" (and an empty value) as the bare
  // flag; a flag takes no value at all.
  if (g.remove->parsed()) {
    for (const auto& arg : args) {
      // What follows "--" is positional text, not a flag.
      if (arg == "--") break;
      if (arg.starts_with("--delete-partial=")) return g.usage_error(flag_with_value_text("--delete-partial"));
    }
  }
  if (g.help->parsed()) return g.help_subcommand();
  return g.command();
}

}  // namespace corv
