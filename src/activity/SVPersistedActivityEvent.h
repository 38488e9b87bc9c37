#pragma once
// One organizing or collaboration action on a shared note or folder, in the form every client
// stores and reads (the `data` of a stored activity record), and its fallback record (the
// `fallbackData`) that clients who cannot read the full event show instead.
#include "activity/SVActivityEvent.h"
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSUUID.h"
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct SVPersistedActivityEvent {
    // What was done, with its details. The alternatives are in declaration order; the index is the
    // case's position.
    struct Activities {
        enum class Types {
            create,
            move,
            copy,
            rename,
            delete_,
            addParticipant,
            removeParticipant,
            toggleChecklistItem,
            mention
        };
        static std::string rawValue(Types type);
        // Exact, case-sensitive match of the nine strings.
        static std::optional<Types> typeFromRawValue(std::string_view raw);

        struct Create {
            SVActivityEventObject inParent;
            bool operator==(const Create&) const = default;
        };
        struct Move {
            std::optional<SVActivityEventObject> fromParent;
            std::optional<SVActivityEventObject> toParent;
            bool operator==(const Move&) const = default;
        };
        struct Copy {
            SVActivityEventObject original;
            std::optional<SVActivityEventObject> fromParent;
            std::optional<SVActivityEventObject> toParent;
            bool operator==(const Copy&) const = default;
        };
        struct Rename {
            bool operator==(const Rename&) const = default;
        };
        struct Delete {
            SVActivityEventObject fromParent;
            bool operator==(const Delete&) const = default;
        };
        struct AddParticipant {
            SVActivityEventParticipant participant;
            bool operator==(const AddParticipant&) const = default;
        };
        struct RemoveParticipant {
            SVActivityEventParticipant participant;
            bool operator==(const RemoveParticipant&) const = default;
        };
        struct ToggleChecklistItem {
            NSUUID identifier;
            bool isDone = false;
            bool operator==(const ToggleChecklistItem&) const = default;
        };
        struct Mention {
            std::vector<SVActivityEventParticipant> participants;
            bool operator==(const Mention&) const = default;
        };

        using Value = std::variant<Create, Move, Copy, Rename, Delete, AddParticipant, RemoveParticipant,
                                   ToggleChecklistItem, Mention>;
        Value value = Rename{};

        Activities() = default;
        template <class Case>
        requires std::is_constructible_v<Value, Case> Activities(Case c) : value(std::move(c)) {}

        Types type() const { return static_cast<Types>(value.index()); }
        template <class Case> const Case* as() const { return std::get_if<Case>(&value); }

        bool isAddition() const;
        bool isRemoval() const;
        bool isParticipantChange() const;
        bool isNoteContentChange() const;

        size_t hash() const;
        bool operator==(const Activities&) const = default;
    };

    NSDate timestamp = NSDate::now();
    SVActivityEventObject object;
    SVActivityEventParticipant participant;
    Activities activity;

    SVDateInterval timeInterval() const { return {timestamp, timestamp}; }
    std::set<std::string> associatedAttachmentIds() const;
    // The plain sentence of the fallback record, localized; it never names the actor.
    std::string fallbackTitle() const;

    size_t hash() const;
    bool operator==(const SVPersistedActivityEvent&) const = default;

    // The stored JSON: compact, dates as seconds since 2001 in a number.
    [[nodiscard]] std::expected<NSData, NSError> encoded() const;
    // Strict: every key present with its JSON type, a known activity type, a bounded depth.
    [[nodiscard]] static std::expected<SVPersistedActivityEvent, NSError> decode(const NSData& data);
};

struct SVFallbackActivityEvent {
    NSDate timestamp = NSDate::now();
    SVActivityEventObject object;
    SVActivityEventParticipant participant;
    int64_t minimumSupportedVelloeVersion = 0;
    std::string typeName;
    std::string localizedFallbackTitle;

    SVFallbackActivityEvent() = default;
    explicit SVFallbackActivityEvent(const SVPersistedActivityEvent& persistedEvent);

    SVDateInterval timeInterval() const { return {timestamp, timestamp}; }
    std::set<std::string> associatedAttachmentIds() const { return {}; }

    bool operator==(const SVFallbackActivityEvent&) const = default;

    [[nodiscard]] std::expected<NSData, NSError> encoded() const;
    // All six keys are required.
    [[nodiscard]] static std::expected<SVFallbackActivityEvent, NSError> decode(const NSData& data);
};

static_assert(SVActivityEvent<SVPersistedActivityEvent>);
static_assert(SVActivityEvent<SVFallbackActivityEvent>);

template <> struct std::hash<SVPersistedActivityEvent> {
    size_t operator()(const SVPersistedActivityEvent& event) const { return event.hash(); }
};
