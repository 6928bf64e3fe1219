// Which languages the user's environment asks for, and which localized folders serve them.
#include "PlatformBundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

struct Env {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Strings expected;
};

TEST(Languages, FromTheEnvironmentAsTheDesktopCataloguesChooseThem) {
    const Env cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {"en"}},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de_DE"}},
        {"", "", "", "fr_FR.utf8@euro", {"fr_FR"}},
        {nullptr, nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", {"ja_JP"}},
        {nullptr, "es_ES.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", {"es_ES"}},
        // LANGUAGE is a list in front of the locale, with empty items and duplicates.
        {"fr:de_AT::fr", nullptr, nullptr, "de_DE.UTF-8", {"fr", "de_AT", "de_DE"}},
        {"zh_CN.UTF-8", nullptr, nullptr, "en_US.UTF-8", {"zh_CN", "en_US"}},
        // A plain C locale means English whatever LANGUAGE says, as does no locale at all.
        {"de", nullptr, nullptr, "C.UTF-8", {"en"}},
        {"de", "POSIX", nullptr, "fr_FR.UTF-8", {"en"}},
        {"de", nullptr, nullptr, nullptr, {"en"}},
        {"C:de", nullptr, nullptr, "fr_FR", {"en", "de", "fr_FR"}},
    };
    for (const Env& c : cases) {
        SCOPED_TRACE(std::string("LANGUAGE=") + (c.language ? c.language : "-") +
                     " LC_ALL=" + (c.lcAll ? c.lcAll : "-") + " LC_MESSAGES=" +
                     (c.lcMessages ? c.lcMessages : "-") + " LANG=" + (c.lang ? c.lang : "-"));
        EXPECT_EQ(userLanguages(c.language, c.lcAll, c.lcMessages, c.lang), c.expected);
    }
}

TEST(Languages, FoldersTriedForEachLanguageEndWithEnglish) {
    const std::pair<Strings, Strings> cases[] = {
        {{"de_DE"}, {"de_DE", "de-DE", "de", "en"}},
        {{"pt-BR", "fr"}, {"pt_BR", "pt-BR", "pt", "fr", "en"}},
        {{"en_GB"}, {"en_GB", "en-GB", "en"}},
        {{"xx_YY"}, {"xx_YY", "xx-YY", "xx", "en"}},
        {{"zh_CN"}, {"zh-Hans", "zh_CN", "en"}},
        {{"zh"}, {"zh-Hans", "zh_CN", "en"}},
        {{"zh_SG"}, {"zh-Hans", "zh_CN", "en"}},
        {{"zh-Hans-CN"}, {"zh-Hans", "zh_CN", "en"}},
        // Traditional Chinese is not served by the Simplified texts.
        {{"zh_TW", "ja"}, {"zh-Hant", "zh_TW", "ja", "en"}},
        {{"zh_HK"}, {"zh-Hant", "zh_TW", "en"}},
        {{}, {"en"}},
        {{"", "de"}, {"de", "en"}},
    };
    for (const auto& [languages, folders] : cases) {
        SCOPED_TRACE(languages.empty() ? std::string("(none)") : languages.front());
        EXPECT_EQ(localizationFolders(languages), folders);
    }
}

} // namespace
