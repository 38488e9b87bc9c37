#include "widgets/VelloeWidgetBundle.h"

#include "foundation/NSBundle.h"
#include "foundation/NSDateFormatter.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVWidgetKinds.h"
#include "widgets/NotesFolderNotes.h"

namespace {

std::string galleryText(const char* key) {
    return NSBundle::mainBundle()->localizedStringForKey(key, "", "");
}

// Each timeline is asked of a new process. The pattern of a note's weekday is worked out from a
// template once, and kept in the caches folder, under the extension's bundle identifier, for the
// runs that follow. A process without one (not the extension) keeps nothing.
void keepDatePatternsBetweenRuns() {
    const std::string identifier = NSBundle::mainBundle()->bundleIdentifier().value_or("");
    if (identifier.empty() || identifier.starts_with('.') || identifier.find('/') != std::string::npos)
        return;
    auto caches = NSFileManager::defaultManager()->URLsForDirectory(NSCachesDirectory, NSUserDomainMask);
    if (caches.empty())
        return;
    NSDateFormatter::setTemplatePatternFile(
        NSString::stringByAppendingPathComponent(caches.front().path(), identifier + ".date-patterns"));
}

} // namespace

std::shared_ptr<WidgetConfiguration> NoteWidget::body() const {
    auto configuration = NoteWidgetConfiguration::make(
        SVWidgetKindNote, std::make_shared<NoteTimelineProvider>(),
        [](const NoteTimelineProvider::Entry& entry) { return NoteWidgetView(entry.state, 3); });
    configuration->supportedFamilies({WidgetFamily::systemSmall})
        .configurationDisplayName(galleryText("Note"))
        .description(galleryText("Get quick access to one of your notes."));
    return configuration;
}

std::shared_ptr<WidgetConfiguration> NotesFolderWidget::body() const {
    auto configuration = NotesFolderWidgetConfiguration::make(
        SVWidgetKindNotesFolder, std::make_shared<NotesFolderTimelineProvider>(kSVWidgetNotesLimit),
        [](const NotesFolderTimelineProvider::Entry& entry) { return NotesFolderWidgetView(entry.state); });
    configuration
        ->supportedFamilies(
            {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge})
        .configurationDisplayName(galleryText("Folder"))
        .description(galleryText("Get quick access to one of your Velloe folders."));
    return configuration;
}

std::vector<std::shared_ptr<Widget>> VelloeWidgetBundle::body() const {
    keepDatePatternsBetweenRuns();
    return {std::make_shared<NotesFolderWidget>(), std::make_shared<NoteWidget>()};
}
