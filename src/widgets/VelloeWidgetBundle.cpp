#include "widgets/VelloeWidgetBundle.h"

#include "foundation/NSBundle.h"
#include "velloe_shared/SVWidgetKinds.h"
#include "widgets/NotesFolderNotes.h"

namespace {

std::string galleryText(const char* key) {
    return NSBundle::mainBundle()->localizedStringForKey(key, "", "");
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
    return {std::make_shared<NotesFolderWidget>(), std::make_shared<NoteWidget>()};
}
