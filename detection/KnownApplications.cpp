#include "detection/KnownApplications.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

struct Row {
    KnownApplication application;
    std::vector<std::string_view> executables;
    std::vector<std::string_view> flatpakIds;
    // Programs written as scripts: the file names of the scripts an
    // interpreter runs.
    std::vector<std::string_view> scripts = {};
};

// Only applications that ship for Linux are listed. Executable names are the
// file names of the installed binaries (not launcher scripts, which exec them).
std::vector<Row> makeCaptureRows() {
    const auto id = [](const char* identifier) { return std::optional<QString>(identifier); };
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
        // The Linux desktop's own capture tools, recorders, remote-desktop and
        // meeting clients. Tools that idle in the background (a tray daemon, a
        // server waiting for viewers) count only in the modes that capture.
        // GNOME's screenshot and screencast tool.
        {{id("org.gnome.Screenshot"), "GNOME Screenshot", {}},
         {"gnome-screenshot"},
         {"org.gnome.Screenshot"}},
        // KDE's screenshot and screen recording tool.
        {{id("org.kde.spectacle"), "Spectacle", {}}, {"spectacle"}, {"org.kde.spectacle"}},
        // Xfce's screenshot tool.
        {{id("org.xfce.screenshooter"), "Xfce Screenshooter", {}}, {"xfce4-screenshooter"}, {}},
        // Screen recorders.
        {{id("com.maartenbaert.simplescreenrecorder"), "SimpleScreenRecorder", {}},
         {"simplescreenrecorder"},
         {"com.maartenbaert.simplescreenrecorder"}},
        {{id("com.github.vkohaupt.vokoscreenNG"), "vokoscreenNG", {}},
         {"vokoscreenNG"},
         {"com.github.vkohaupt.vokoscreenNG"}},
        {{id("com.uploadedlobster.peek"), "Peek", {}}, {"peek"}, {"com.uploadedlobster.peek"}},
        {{id("io.github.seadve.Kooha"), "Kooha", {}}, {"kooha"}, {"io.github.seadve.Kooha"}},
        // The recorder itself and its window, which starts it.
        {{id("com.dec05eba.gpu_screen_recorder"), "GPU Screen Recorder", {}},
         {"gpu-screen-recorder", "gpu-screen-recorder-gtk"},
         {"com.dec05eba.gpu_screen_recorder"}},
        {{id("com.github.ammen99.wf-recorder"), "wf-recorder", {}}, {"wf-recorder"}, {}},
        {{id("sa.sy.bluerecorder"), "Blue Recorder", {}},
         {"blue-recorder"},
         {"sa.sy.bluerecorder"}},
        {{id("net.launchpad.kazam"), "Kazam", {}}, {}, {}, {"kazam"}},
        {{id("com.github.dvershinin.green-recorder"), "Green Recorder", {}},
         {},
         {},
         {"green-recorder"}},
        // The recorder and its two front ends, written as scripts.
        {{id("net.sourceforge.recordmydesktop"), "recordMyDesktop", {}},
         {"recordmydesktop"},
         {},
         {"gtk-recordMyDesktop", "qt-recordMyDesktop"}},
        {{id("org.gnome.Byzanz"), "Byzanz", {}}, {"byzanz-record"}, {}},
        // Remote desktop: the service, server and tray processes wait in the
        // background; the window and an incoming session's connection manager
        // ("--cm") are the tool at work.
        {{id("com.rustdesk.RustDesk"), "RustDesk", {"--service", "--server", "--tray"}},
         {"rustdesk"},
         {"com.rustdesk.RustDesk"}},
        // KDE's desktop sharing; "--nodialog" is its resident server, which
        // may serve no one for a whole session.
        {{id("org.kde.krfb"), "Krfb", {"--nodialog"}}, {"krfb"}, {"org.kde.krfb"}},
        // A VNC server of the user's own session.
        {{id("com.github.libvnc.x11vnc"), "x11vnc", {}}, {"x11vnc"}, {}},
        // Remote-desktop clients; Remmina's "-i" is its tray icon.
        {{id("org.remmina.Remmina"), "Remmina", {"-i", "--icon"}},
         {"remmina"},
         {"org.remmina.Remmina"}},
        {{id("org.kde.krdc"), "KRDC", {}}, {"krdc"}, {"org.kde.krdc"}},
        {{id("org.gnome.Connections"), "Connections", {}},
         {"gnome-connections"},
         {"org.gnome.Connections"}},
        // Meeting clients.
        {{id("com.github.IsmaelMartinez.teams_for_linux"), "Teams for Linux", {}},
         {"teams-for-linux"},
         {"com.github.IsmaelMartinez.teams_for_linux"}},
        {{id("com.skype.Client"), "Skype", {}}, {"skypeforlinux"}, {"com.skype.Client"}},
        {{id("org.jitsi.jitsi-meet"), "Jitsi Meet", {}}, {"jitsi-meet"}, {"org.jitsi.jitsi-meet"}},
    };
}

std::vector<Row> makeOtherRows() {
    const auto id = [](const char* identifier) { return std::optional<QString>(identifier); };
    const std::nullopt_t none = std::nullopt;
    return {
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
        {{none, "Chromium", {}}, {"chromium", "chromium-browser"}, {"org.chromium.Chromium"}},
        {{none, "Vivaldi", {}},
         {"vivaldi", "vivaldi-bin", "vivaldi-stable", "vivaldi-snapshot"},
         {"com.vivaldi.Vivaldi"}},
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

std::vector<Row> makeRows() {
    std::vector<Row> rows = makeCaptureRows();
    for (Row& row : rows)
        row.application.capture = true;
    std::vector<Row> others = makeOtherRows();
    rows.insert(rows.end(), std::make_move_iterator(others.begin()),
                std::make_move_iterator(others.end()));
    return rows;
}

struct Index {
    std::vector<Row> rows = makeRows();
    // Keyed by views of the string literals above, so a lookup allocates nothing.
    std::unordered_map<std::string_view, const KnownApplication*> byExecutable;
    std::unordered_map<std::string_view, const KnownApplication*> byFlatpak;
    std::unordered_map<std::string_view, const KnownApplication*> byScript;

    Index() {
        for (const Row& row : rows) {
            for (std::string_view name : row.executables)
                byExecutable.emplace(name, &row.application);
            for (std::string_view appId : row.flatpakIds)
                byFlatpak.emplace(appId, &row.application);
            for (std::string_view name : row.scripts)
                byScript.emplace(name, &row.application);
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

const KnownApplication* applicationForScript(std::string_view fileName) {
    return Index::find(index().byScript, fileName);
}

std::vector<const KnownApplication*> knownApplications() {
    std::vector<const KnownApplication*> applications;
    for (const Row& row : index().rows)
        applications.push_back(&row.application);
    return applications;
}

namespace {

bool isOf(const KnownApplication& application, ProgramsOf whose) {
    return whose == ProgramsOf::Capture
               ? application.capture
               : !application.capture && application.bundleIdentifier.has_value();
}

} // namespace

std::vector<std::string_view> knownProgramNames(ProgramsOf whose) {
    std::vector<std::string_view> names;
    for (const Row& row : index().rows) {
        if (!isOf(row.application, whose))
            continue;
        names.insert(names.end(), row.executables.begin(), row.executables.end());
        names.insert(names.end(), row.scripts.begin(), row.scripts.end());
    }
    return names;
}

std::vector<std::string_view> knownFlatpakIds(ProgramsOf whose) {
    std::vector<std::string_view> ids;
    for (const Row& row : index().rows)
        if (isOf(row.application, whose))
            ids.insert(ids.end(), row.flatpakIds.begin(), row.flatpakIds.end());
    return ids;
}

} // namespace platform
