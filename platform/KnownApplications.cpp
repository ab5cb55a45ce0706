#include "platform/KnownApplications.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

struct Row {
    KnownApplication application;
    std::vector<std::string_view> executables;
    std::vector<std::string_view> flatpakIds;
};

// Only applications that ship for Linux are listed. Executable names are the
// file names of the installed binaries (not launcher scripts, which exec them).
std::vector<Row> makeRows() {
    const auto id = [](const char* identifier) { return std::optional<QString>(identifier); };
    const std::nullopt_t none = std::nullopt;
    return {
        // Capture and meeting applications known by identifier.
        {{id("com.obsproject.obs-studio"), "OBS Studio", {}}, {"obs"}, {"com.obsproject.Studio"}},
        {{id("com.teamviewer.TeamViewer"), "TeamViewer", {}},
         {"TeamViewer", "TeamViewer_Desktop"},
         {}},
        {{id("com.philandro.anydesk"), "AnyDesk", {"--service", "--tray"}},
         {"anydesk"},
         {"com.anydesk.Anydesk"}},
        {{id("Cisco-Systems.Spark"), "Webex", {}}, {"CiscoCollabHost"}, {}},
        {{id("app.tuple.app"), "Tuple", {}}, {"tuple"}, {}},
        {{id("com.vk.im"), "VK Teams", {}}, {"vkteams"}, {}},
        {{id("com.microsoft.teams"), "Microsoft Teams", {}}, {"teams"}, {}},
        // Code editors.
        {{id("com.microsoft.VSCode"), "Visual Studio Code", {}},
         {"code"},
         {"com.visualstudio.code"}},
        {{id("com.todesktop.230313mzl4w4u92"), "Cursor", {}}, {"cursor", "Cursor"}, {}},
        {{id("com.exafunction.windsurf"), "Windsurf", {}}, {"windsurf"}, {}},
        {{id("com.google.antigravity"), "Antigravity", {}}, {"antigravity"}, {}},
        // Applications known by the owner name of their windows.
        {{none, "zoom.us", {}}, {"zoom"}, {"us.zoom.Zoom"}},
        {{none, "Google Chrome", {}},
         {"chrome", "google-chrome", "google-chrome-stable"},
         {"com.google.Chrome"}},
        {{none, "Discord", {}}, {"Discord", "discord"}, {"com.discordapp.Discord"}},
        {{none, "Slack", {}}, {"slack"}, {"com.slack.Slack"}},
        {{none, "Firefox", {}}, {"firefox", "firefox-esr", "firefox-bin"}, {"org.mozilla.firefox"}},
        {{none, "Brave Browser", {}}, {"brave", "brave-browser"}, {"com.brave.Browser"}},
        {{none, "Microsoft Edge", {}},
         {"msedge", "microsoft-edge", "microsoft-edge-stable"},
         {"com.microsoft.Edge"}},
        {{none, "Opera", {}}, {"opera"}, {"com.opera.Opera"}},
        {{none, "Yandex", {}},
         {"yandex_browser", "yandex-browser", "yandex-browser-stable"},
         {"ru.yandex.Browser"}},
    };
}

struct Index {
    std::vector<Row> rows = makeRows();
    // Keyed by views of the string literals above, so a lookup allocates nothing.
    std::unordered_map<std::string_view, const KnownApplication*> byExecutable;
    std::unordered_map<std::string_view, const KnownApplication*> byFlatpak;

    Index() {
        for (const Row& row : rows) {
            for (std::string_view name : row.executables)
                byExecutable.emplace(name, &row.application);
            for (std::string_view appId : row.flatpakIds)
                byFlatpak.emplace(appId, &row.application);
        }
    }

    static const KnownApplication*
    find(const std::unordered_map<std::string_view, const KnownApplication*>& map,
         std::string_view key) {
        const auto found = map.find(key);
        return found == map.end() ? nullptr : found->second;
    }
};

const Index& index() {
    static const Index built;
    return built;
}

} // namespace

const KnownApplication* applicationForExecutable(std::string_view fileName) {
    return Index::find(index().byExecutable, fileName);
}

const KnownApplication* applicationForFlatpak(std::string_view appId) {
    return Index::find(index().byFlatpak, appId);
}

} // namespace platform
