#include "console/screen/terminal_kind.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool SetAndNotEmpty(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

TerminalEnvironment ReadTerminalEnvironment() {
    TerminalEnvironment env;
    env.lcAll = std::getenv("LC_ALL");
    env.lcCtype = std::getenv("LC_CTYPE");
    env.lang = std::getenv("LANG");
    env.term = std::getenv("TERM");
    env.colorterm = std::getenv("COLORTERM");
    env.noColor = std::getenv("NO_COLOR");
    env.sty = std::getenv("STY");
    env.tmux = std::getenv("TMUX");
    return env;
}

const char* CtypeLocaleName(const TerminalEnvironment& env) {
    for (const char* name : {env.lcAll, env.lcCtype, env.lang})
        if (SetAndNotEmpty(name)) return name;
    return "";
}

bool IsUtf8Charset(const char* charset) {
    // Compared as the C library compares them: letters and digits only, in
    // any case.
    std::string plain;
    for (const char* p = charset; p != nullptr && *p != '\0'; ++p) {
        char ch = *p;
        if (ch >= 'A' && ch <= 'Z') plain += static_cast<char>(ch - 'A' + 'a');
        else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) plain += ch;
    }
    return plain == "utf8";
}

bool TakesUtf8(const TerminalEnvironment& env, const char* loadedCharset) {
    if (loadedCharset != nullptr) return IsUtf8Charset(loadedCharset);
    // language_territory.charset@modifier; a name without a dot may be a
    // character set alone, as some clients send LC_CTYPE=UTF-8.
    std::string name = CtypeLocaleName(env);
    name = name.substr(0, name.find('@'));
    size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(0, dot + 1);
    return IsUtf8Charset(name.c_str());
}

ColourDepth ColourDepthOf(const TerminalEnvironment& env) {
    if (SetAndNotEmpty(env.noColor) || TakesPlainLines(env)) return ColourDepth::None;
    // GNU screen (STY set in its windows, whatever TERM its user chose)
    // shows 24-bit colour sequences as grey, and COLORTERM reaches its
    // windows from the terminal outside it. tmux sets no STY: it passes
    // 24-bit colour on when its own terminal takes it, and keeps COLORTERM.
    bool insideScreen = SetAndNotEmpty(env.sty);
    const char* colorterm = env.colorterm != nullptr ? env.colorterm : "";
    if (!insideScreen && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColourDepth::TrueColour;
    if (env.term != nullptr && std::strstr(env.term, "256col") != nullptr) return ColourDepth::Ansi256;
    return ColourDepth::Ansi16;
}

bool TakesPlainLines(const TerminalEnvironment& env) { return env.term != nullptr && std::strcmp(env.term, "dumb") == 0; }

bool ErasesInBackground(const TerminalEnvironment& env) {
    if (SetAndNotEmpty(env.sty)) return false;
    // TERM screen... without tmux around: GNU screen reached over a login
    // from inside it, which sets no STY there.
    return !(StartsWith(env.term, "screen") && !SetAndNotEmpty(env.tmux));
}

bool IsLinuxConsole(const TerminalEnvironment& env) { return StartsWith(env.term, "linux"); }

bool SendsBbsKeys(const TerminalEnvironment& env) {
    for (const char* prefix : {"ansi", "pc3", "pcansi", "scoansi", "syncterm", "bbs"})
        if (StartsWith(env.term, prefix)) return true;
    return false;
}
