#pragma once
// Declaring widgets: a widget bundle lists widgets; each widget's body is a configuration that
// binds a kind to its configuration intent, its timeline provider and the view of one entry, and
// names the families it offers and what the widget gallery shows.
//
//   auto configuration = IntentConfiguration<MyIntent, MyProvider, MyView>::make(
//       "MyKind", std::make_shared<MyProvider>(), [](const MyProvider::Entry& entry) { return MyView{...};
//       });
//   configuration->supportedFamilies({WidgetFamily::systemSmall})
//                 .configurationDisplayName("Note")
//                 .description("...");
#include "foundation/NSObject.h"
#include "widgetkit/TimelineProvider.h"
#include "widgetkit/WidgetFamily.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A widget configuration without its types: what the host and the gallery read.
class WidgetConfiguration : public NSObject {
public:
    const std::string& kind() const { return _kind; }
    // The class name of the configuration intent ("" for a static configuration).
    virtual std::string intentClassName() const = 0;
    // Families in the order given; all families when none were given.
    const std::vector<WidgetFamily>& supportedFamilies() const { return _families; }
    bool supportsFamily(WidgetFamily family) const;
    const std::string& configurationDisplayName() const { return _displayName; }
    const std::string& widgetDescription() const { return _description; }

protected:
    explicit WidgetConfiguration(std::string kind);
    std::string _kind;
    std::vector<WidgetFamily> _families;
    std::string _displayName;
    std::string _description;
};

// The configuration of a widget the user sets up through an intent.
template <class Intent, class Provider, class Content>
class IntentConfiguration final : public WidgetConfiguration {
public:
    using Entry = typename Provider::Entry;
    using ContentClosure = std::function<Content(const Entry&)>;

    [[nodiscard]] static std::shared_ptr<IntentConfiguration>
    make(std::string kind, std::shared_ptr<Provider> provider, ContentClosure content) {
        return std::shared_ptr<IntentConfiguration>(
            new IntentConfiguration(std::move(kind), std::move(provider), std::move(content)));
    }

    std::string intentClassName() const override { return Intent::intentClassName(); }
    const std::shared_ptr<Provider>& provider() const { return _provider; }
    // The view of one entry.
    Content content(const Entry& entry) const { return _content(entry); }

    IntentConfiguration& supportedFamilies(std::vector<WidgetFamily> families) {
        _families = std::move(families);
        return *this;
    }
    IntentConfiguration& configurationDisplayName(std::string name) {
        _displayName = std::move(name);
        return *this;
    }
    IntentConfiguration& description(std::string text) {
        _description = std::move(text);
        return *this;
    }
    using WidgetConfiguration::supportedFamilies;
    using WidgetConfiguration::configurationDisplayName;
    using NSObject::description;

private:
    IntentConfiguration(std::string kind, std::shared_ptr<Provider> provider, ContentClosure content)
        : WidgetConfiguration(std::move(kind)), _provider(std::move(provider)), _content(std::move(content)) {
    }

    std::shared_ptr<Provider> _provider;
    ContentClosure _content;
};

// A widget: its body is evaluated each time the host needs the configuration.
class Widget {
public:
    virtual ~Widget() = default;
    virtual std::shared_ptr<WidgetConfiguration> body() const = 0;
};

// The widgets an extension offers, in the order the gallery shows them.
class WidgetBundle {
public:
    virtual ~WidgetBundle() = default;
    virtual std::vector<std::shared_ptr<Widget>> body() const = 0;
};

// The extension's bundle: set by WidgetBundleMain, read by the host.
std::shared_ptr<WidgetBundle> WidgetBundleCurrent();
// Makes the bundle the extension's entry (the bundle's main function) and answers 0.
int WidgetBundleMain(std::shared_ptr<WidgetBundle> bundle);
// The configuration of the bundle's widget of that kind (its body evaluated now), or nullptr.
std::shared_ptr<WidgetConfiguration> WidgetBundleConfigurationOfKind(const WidgetBundle& bundle,
                                                                     const std::string& kind);
