// Writes the bash completion of quorin-dedupe, made from its table of options at build time.

#include <cstdio>
#include <map>
#include <string>

#include "options.h"

using namespace quorin::cli;

namespace {

// The words of a case pattern for option: "-o | --output".
std::string patternOf(const OptionRow& option) {
    std::string pattern = option.letter != 0 ? std::string("-") + option.letter + " | " : "";
    return pattern + "--" + option.name;
}

// The completion of an argument, as the lines of a case branch.
const char* replyFor(Completion completion) {
    switch (completion) {
    case Completion::Files:
        return "            _filedir\n";
    case Completion::Directories:
        return "            _filedir -d\n";
    case Completion::CodePages:
        // ICU takes code-page names in any case, so the names are offered whatever case is typed.
        return "            local name\n"
               "            while IFS= read -r name; do\n"
               "                [[ ${name,,} == \"${cur,,}\"* ]] && COMPREPLY+=(\"$name\")\n"
               "            done < <(\"$1\" --list-encodings 2>/dev/null)\n";
    case Completion::Locales:
        return "            COMPREPLY=($(compgen -W '$(locale -a 2>/dev/null) root' -- \"$cur\"))\n";
    case Completion::Nothing:
        break;
    }
    return "";
}

std::string script() {
    std::map<Completion, std::string> patterns;
    std::string words;
    for (const OptionRow& option : optionTable()) {
        if (!option.help)
            continue;
        if (option.letter != 0)
            words += std::string(" -") + option.letter;
        words += std::string(" --") + option.name + (option.argument.placeholder ? "=" : "");
        // After an option that takes no argument, as after one whose argument is free text, the
        // next word is completed only where it needs no guess: after --help nothing at all.
        const bool ends = std::holds_alternative<std::string (*)()>(option.target);
        if (option.argument.placeholder || ends) {
            std::string& pattern = patterns[option.argument.completion];
            pattern += (pattern.empty() ? "" : " | ") + patternOf(option);
        }
    }
    std::string text =
        "# Bash completion for quorin-dedupe, made from its table of options: code pages from its\n"
        "# own list, locales from the system's.\n"
        "_quorin_dedupe() {\n"
        "    local cur prev words cword split\n"
        "    _init_completion -s || return\n"
        "\n"
        "    case $prev in\n";
    for (const auto& [completion, pattern] : patterns)
        text += "        " + pattern + ")\n" + replyFor(completion) + "            return\n            ;;\n";
    text += "    esac\n"
            "    $split && return\n"
            "\n"
            "    if [[ $cur == -* ]]; then\n"
            "        COMPREPLY=($(compgen -W '" +
            words.substr(1) +
            "' -- \"$cur\"))\n"
            "        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace\n"
            "        return\n"
            "    fi\n"
            "    _filedir\n"
            "}\n"
            "complete -F _quorin_dedupe quorin-dedupe\n";
    return text;
}

} // namespace

int main() {
    const std::string text = script();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0
                                                                                                       : 1;
}
