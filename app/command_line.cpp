#include "app/command_line.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "app/version.h"
#include "base/utf8_path.h"

namespace zelk::app {
namespace {

constexpr int kRefusedStatus = 2;

// An empty path names nothing; refuse it like a missing value.
const CLI::Validator kNonEmpty(
    [](std::string& value) { return value.empty() ? std::string("a value must not be empty") : std::string(); }, "", "NONEMPTY");

// "-c=FILE" names FILE, as "--config=FILE" does; the parser on its own would keep the "="
// as the first character of the value.
std::vector<std::string> split_short_option_values(const std::vector<std::string>& arguments) {
    std::vector<std::string> split;
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        // Everything after "--" is positional, so a later "-c=x" is copied through unchanged.
        if (argument == "--") options_ended = true;
        // Only the "=" right after the letter is dropped: "-m=a=b" becomes "-m" and "a=b". A bare
        // "-c=" becomes "-c" and an empty value, which kNonEmpty then refuses.
        if (!options_ended && argument.size() >= 3 && argument[0] == '-' && (argument[1] == 'c' || argument[1] == 'm') &&
            argument[2] == '=') {
            split.push_back(argument.substr(0, 2));
            split.push_back(argument.substr(3));
        } else {
            split.push_back(argument);
        }
    }
    return split;
}

// A path option: its text is UTF-8, as every name is in this program, which a path made
// straight from the string would not read on Windows.
template <typename Path>
CLI::Option* add_path_option(CLI::App& command, const std::string& name, Path& target) {
    return command.add_option_function<std::string>(name, [&target](const std::string& text) { target = path_from_utf8(text); });
}

}  // namespace

std::unique_ptr<CLI::App> args_command(Args& args, const std::string& program_name) {
    auto command = std::make_unique<CLI::App>("", program_name);
    add_path_option(*command, "-c,--config", args.config)
        ->option_text("<CONFIG> [default: config.yml]")
        ->check(kNonEmpty)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    command->add_flag("--headless", args.headless)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    add_path_option(*command, "-m,--manual-patch", args.manual_patch)
        ->option_text("<MANUAL_PATCH>")
        ->check(kNonEmpty)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
#if ZELK_AUTOMATION
    // Hidden: they exist only in the test build and are not the player's business.
    command->add_flag("--automation", args.automation)->group("");
    add_path_option(*command, "--dialog-answers", args.dialog_answers)->group("");
    add_path_option(*command, "--dialog-log", args.dialog_log)->group("");
    command
        ->add_option_function<unsigned>(
            "--update-check-time-limit-ms",
            [&args](unsigned milliseconds) { args.update_check_time_limit = std::chrono::milliseconds(milliseconds); })
        ->group("");
#endif
    // Set last so that they are listed after the program's own options.
    command->set_help_flag("-h,--help", "Print help");
    command->set_version_flag("-V,--version", version_line(), "Print version");
    return command;
}

std::variant<Args, CommandLineExit> parse_command_line(const std::vector<std::string>& arguments) {
    const std::string program_name =
        arguments.empty() ? std::string(kCommandName) : utf8_from_path(path_from_utf8(arguments.front()).filename());
    Args args;
    const auto command = args_command(args, program_name);
    std::vector<std::string> options(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
    options = split_short_option_values(options);
    std::vector<std::string> reversed(options.rbegin(), options.rend());
    try {
        command->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::cout << command->help() << std::flush;
        return CommandLineExit{0};
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << '\n' << std::flush;
        return CommandLineExit{0};
    } catch (const CLI::ParseError& error) {
        std::cerr << "error: " << error.what() << "\n\nUsage: " << program_name << " [OPTIONS]\n\n"
                  << "For more information, try '--help'.\n"
                  << std::flush;
        return CommandLineExit{kRefusedStatus};
    }
    return args;
}

}  // namespace zelk::app
