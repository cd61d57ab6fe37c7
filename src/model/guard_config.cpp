#include "guard_config.h"

#include "json_io.h"
#include "text_rules.h"

#include <QJsonObject>

#include <algorithm>
#include <array>

namespace studymoat {

const GuardConfig &GuardConfig::defaults()
{
    static const GuardConfig builtIn = [] {
        GuardConfig config;
        config.blockedApps = {
            QStringLiteral("Steam"), QStringLiteral("Discord"), QStringLiteral("Telegram"),
            QStringLiteral("WhatsApp"), QStringLiteral("Slack"), QStringLiteral("Zoom"),
            QStringLiteral("Epic Games Launcher"), QStringLiteral("Battle.net"), QStringLiteral("EA app"),
            QStringLiteral("Origin"), QStringLiteral("Ubisoft Connect"), QStringLiteral("GOG Galaxy"),
            QStringLiteral("Riot Client"), QStringLiteral("Roblox"), QStringLiteral("Minecraft"),
            QStringLiteral("League of Legends"), QStringLiteral("Dota"), QStringLiteral("Counter-Strike"),
            QStringLiteral("Fortnite"), QStringLiteral("World of Warcraft"), QStringLiteral("Overwatch"),
            QStringLiteral("Valorant"), QStringLiteral("Genshin Impact"), QStringLiteral("HoYoPlay"),
            QStringLiteral("osu!"), QStringLiteral("Spotify"), QStringLiteral("Music"),
        };
        config.blockedDomains = {
            QStringLiteral("youtube.com"), QStringLiteral("youtu.be"), QStringLiteral("youtube-nocookie.com"),
            QStringLiteral("vimeo.com"), QStringLiteral("dailymotion.com"), QStringLiteral("twitch.tv"),
            QStringLiteral("kick.com"), QStringLiteral("tiktok.com"), QStringLiteral("facebook.com"),
            QStringLiteral("vk.com"), QStringLiteral("ok.ru"), QStringLiteral("instagram.com"),
            QStringLiteral("threads.net"), QStringLiteral("twitter.com"), QStringLiteral("x.com"),
            QStringLiteral("reddit.com"), QStringLiteral("9gag.com"), QStringLiteral("netflix.com"),
            QStringLiteral("disneyplus.com"), QStringLiteral("primevideo.com"), QStringLiteral("kinopoisk.ru"),
            QStringLiteral("ivi.ru"), QStringLiteral("rutube.ru"), QStringLiteral("dzen.ru"),
            QStringLiteral("discord.com"), QStringLiteral("discord.gg"), QStringLiteral("steampowered.com"),
            QStringLiteral("epicgames.com"), QStringLiteral("steamcommunity.com"), QStringLiteral("roblox.com"),
            QStringLiteral("chess.com"), QStringLiteral("lichess.org"), QStringLiteral("spotify.com"),
            QStringLiteral("soundcloud.com"),
        };
        config.allowedStudyApps = builtInStudyApps(currentDesktopPlatform());
        return config;
    }();
    return builtIn;
}

const QStringList &GuardConfig::builtInStudyApps(DesktopPlatform platform)
{
    static const QStringList macOS = {
        QStringLiteral("Preview"), QStringLiteral("Books"), QStringLiteral("Safari"),
        QStringLiteral("Google Chrome"), QStringLiteral("Brave Browser"), QStringLiteral("Microsoft Edge"),
        QStringLiteral("Arc"), QStringLiteral("Anki"), QStringLiteral("Obsidian"), QStringLiteral("Notion"),
        QStringLiteral("Notes"), QStringLiteral("Pages"), QStringLiteral("TextEdit"), QStringLiteral("Finder"),
    };
    // Desktop-entry names of Debian's study programs. An entry matches as a case-insensitive part of a
    // name, so none may be part of an unrelated program's name: no short common word ("Arc" is inside
    // "Archive Manager"), no "Kate" (inside "Skate"), no "Dolphin" (also an emulator). The last eight
    // are packaged outside Debian; their names are taken from their vendors' entries.
    static const QStringList linuxDesktop = {
        QStringLiteral("Studymoat"), QStringLiteral("Document Viewer"), QStringLiteral("Okular"),
        QStringLiteral("Zathura"), QStringLiteral("Xournal++"), QStringLiteral("LibreOffice"),
        QStringLiteral("Foliate"), QStringLiteral("calibre"), QStringLiteral("E-book viewer"),
        QStringLiteral("Octave"), QStringLiteral("GeoGebra"), QStringLiteral("Text Editor"),
        QStringLiteral("gedit"), QStringLiteral("Mousepad"), QStringLiteral("Geany"), QStringLiteral("Gnote"),
        QStringLiteral("Zim Desktop Wiki"), QStringLiteral("CherryTree"), QStringLiteral("LyX"),
        QStringLiteral("TeXstudio"), QStringLiteral("Texmaker"), QStringLiteral("Calculator"),
        QStringLiteral("KCalc"), QStringLiteral("Qalculate!"), QStringLiteral("SpeedCrunch"),
        QStringLiteral("Files"), QStringLiteral("Thunar"), QStringLiteral("Firefox"), QStringLiteral("Chromium"),
        QStringLiteral("Anki"), QStringLiteral("Obsidian"), QStringLiteral("Zotero"), QStringLiteral("Joplin"),
        QStringLiteral("Logseq"), QStringLiteral("Google Chrome"), QStringLiteral("Brave"),
        QStringLiteral("Microsoft Edge"),
    };
    return platform == DesktopPlatform::macOS ? macOS : linuxDesktop;
}

std::optional<GuardConfig> GuardConfig::adoptingBuiltInStudyApps(DesktopPlatform platform) const
{
    const DesktopPlatform other = platform == DesktopPlatform::macOS ? DesktopPlatform::linuxDesktop : DesktopPlatform::macOS;
    if (allowedStudyApps != builtInStudyApps(other))
        return std::nullopt;
    GuardConfig adopted = *this;
    adopted.allowedStudyApps = builtInStudyApps(platform);
    return adopted;
}

GuardConfig GuardConfig::mergingDefaultBlocklists() const
{
    const GuardConfig &builtIn = defaults();
    GuardConfig merged = *this;
    merged.blockedApps = removingDuplicates(blockedApps + builtIn.blockedApps);
    merged.blockedDomains = removingDuplicates(blockedDomains + builtIn.blockedDomains);
    merged.blocklistPresetVersion = builtIn.blocklistPresetVersion;
    return merged;
}

namespace {

// Reads one key under the tolerant rules: missing or null keeps `target`, a wrong type fails.
bool readInteger(const QJsonObject &object, QLatin1StringView key, qint64 &target)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    const std::optional<qint64> number = jsonInteger(value);
    if (!number)
        return false;
    target = *number;
    return true;
}

bool readList(const QJsonObject &object, QLatin1StringView key, QStringList &target)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    std::optional<QStringList> list = jsonStringList(value);
    if (!list)
        return false;
    target = std::move(*list);
    return true;
}

// The keys decode reads and encode writes; any other is kept as it is written.
constexpr std::array<QLatin1StringView, 10> knownKeys = {
    QLatin1StringView("studyMinutes"), QLatin1StringView("breakMinutes"), QLatin1StringView("maxIdleSeconds"),
    QLatin1StringView("requiredProofsToUnlock"), QLatin1StringView("blockedApps"), QLatin1StringView("blockedDomains"),
    QLatin1StringView("allowedStudyDomains"), QLatin1StringView("allowedStudyApps"),
    QLatin1StringView("blocklistPresetVersion"), QLatin1StringView("cardOrder"),
};

} // namespace

std::optional<GuardConfig> GuardConfig::decode(const QByteArray &json)
{
    const std::optional<QByteArray> text = strictJsonText(json);
    if (!text)
        return std::nullopt;
    const std::optional<QJsonDocument> document = parseStrictJson(*text);
    if (!document || !document->isObject())
        return std::nullopt;
    const QJsonObject object = document->object();
    GuardConfig config = defaults();
    config.blocklistPresetVersion = 0; // a file without the key predates the preset versions
    const bool ok = readInteger(object, QLatin1StringView("studyMinutes"), config.studyMinutes)
        && readInteger(object, QLatin1StringView("breakMinutes"), config.breakMinutes)
        && readInteger(object, QLatin1StringView("maxIdleSeconds"), config.maxIdleSeconds)
        && readInteger(object, QLatin1StringView("requiredProofsToUnlock"), config.requiredProofsToUnlock)
        && readList(object, QLatin1StringView("blockedApps"), config.blockedApps)
        && readList(object, QLatin1StringView("blockedDomains"), config.blockedDomains)
        && readList(object, QLatin1StringView("allowedStudyDomains"), config.allowedStudyDomains)
        && readList(object, QLatin1StringView("allowedStudyApps"), config.allowedStudyApps)
        && readInteger(object, QLatin1StringView("blocklistPresetVersion"), config.blocklistPresetVersion);
    if (!ok)
        return std::nullopt;
    const QJsonValue order = object.value(QLatin1StringView("cardOrder"));
    if (order.isString())
        config.cardOrder = cardOrderFromRawValue(order.toString()).value_or(config.cardOrder);
    else if (!order.isUndefined() && !order.isNull())
        return std::nullopt;
    // A negative count of seconds or proofs can only come from a hand edit and would leave every
    // second idle or print a negative number of cards to solve: it reads as none. The minutes are
    // kept as stored and bounded where they are used.
    config.maxIdleSeconds = std::max<qint64>(config.maxIdleSeconds, 0);
    config.requiredProofsToUnlock = std::max<qint64>(config.requiredProofsToUnlock, 0);
    for (const JsonMemberText &member : jsonMemberTexts(*text).value_or(QList<JsonMemberText>())) {
        if (std::find(knownKeys.cbegin(), knownKeys.cend(), member.name) == knownKeys.cend())
            config.unknownMembers.append(member.name, member.value.toByteArray());
    }
    return config;
}

QByteArray GuardConfig::encode() const
{
    JsonWriter writer;
    writer.beginObject()
        .key(QLatin1StringView("studyMinutes")).value(studyMinutes)
        .key(QLatin1StringView("breakMinutes")).value(breakMinutes)
        .key(QLatin1StringView("maxIdleSeconds")).value(maxIdleSeconds)
        .key(QLatin1StringView("requiredProofsToUnlock")).value(requiredProofsToUnlock)
        .key(QLatin1StringView("blockedApps")).value(blockedApps)
        .key(QLatin1StringView("blockedDomains")).value(blockedDomains)
        .key(QLatin1StringView("allowedStudyDomains")).value(allowedStudyDomains)
        .key(QLatin1StringView("allowedStudyApps")).value(allowedStudyApps)
        .key(QLatin1StringView("blocklistPresetVersion")).value(blocklistPresetVersion)
        .key(QLatin1StringView("cardOrder")).value(rawValue(cardOrder))
        .members(unknownMembers)
        .endObject();
    return writer.take();
}

QString rawValue(CardOrder order)
{
    return order == CardOrder::fewestCorrectFirst ? QStringLiteral("fewestCorrectFirst") : QStringLiteral("spacedRepetition");
}

std::optional<CardOrder> cardOrderFromRawValue(QStringView raw)
{
    if (raw == u"spacedRepetition")
        return CardOrder::spacedRepetition;
    if (raw == u"fewestCorrectFirst")
        return CardOrder::fewestCorrectFirst;
    return std::nullopt;
}

} // namespace studymoat
