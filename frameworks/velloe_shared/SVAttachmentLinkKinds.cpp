/*
 * Sorts link attachments into kinds by comparing the URL's scheme and host with a fixed table.
 * SVAttachmentLinkKindOf looks at the attachment's type first and passes only URL attachments on
 * to SVAttachmentLinkKindForURL. The is... helpers each run that whole classification again and
 * compare the result with one kind.
 */
#include "velloe_shared/SVAttachmentLinkKinds.h"
#include "velloe_shared/SVAttachment.h"
#include <array>
#include <cctype>
#include <string_view>

namespace {

struct KindAddress {
    SVAttachmentLinkKind kind;
    std::string_view host;
    std::string_view scheme;
};

constexpr std::array<KindAddress, 5> kAddresses{{
    {SVAttachmentLinkKind::Quorra, "quorra.corvane.com", "quorra"},
    {SVAttachmentLinkKind::Bazelt, "bazelt.corvane.com", "bazelt"},
    {SVAttachmentLinkKind::Tidings, "tidings.corvane.com", "tidings"},
    {SVAttachmentLinkKind::Map, "maps.corvane.com", "maps"},
    {SVAttachmentLinkKind::Wirrow, "wirrow.corvane.com", "wirrow"},
}};

bool hostIs(std::string_view host, std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

} // namespace

SVAttachmentLinkKind SVAttachmentLinkKindForURL(const NSURL& url) {
    const std::string scheme = url.scheme();
    std::string host = url.host();
    // Host names ignore case, while the table is in lower case and hostIs compares exactly.
    for (auto& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& address : kAddresses) {
        // An app's own scheme decides alone, whatever the host is.
        if (scheme == address.scheme)
            return address.kind;
        if ((scheme == "https" || scheme == "http") && hostIs(host, address.host))
            return address.kind;
    }
    return SVAttachmentLinkKind::Plain;
}

SVAttachmentLinkKind SVAttachmentLinkKindOf(const SVAttachment& attachment) {
    // A map item counts as a map without its URL being read.
    if (attachment.isMap())
        return SVAttachmentLinkKind::Map;
    if (!attachment.isURL())
        return SVAttachmentLinkKind::NotALink;
    auto url = attachment.URL();
    // A URL attachment with no URL set is still a link, so it is Plain and not NotALink.
    return url ? SVAttachmentLinkKindForURL(*url) : SVAttachmentLinkKind::Plain;
}

bool isQuorra(const SVAttachment& attachment) {
    return SVAttachmentLinkKindOf(attachment) == SVAttachmentLinkKind::Quorra;
}
bool isBazelt(const SVAttachment& attachment) {
    return SVAttachmentLinkKindOf(attachment) == SVAttachmentLinkKind::Bazelt;
}
bool isTidings(const SVAttachment& attachment) {
    return SVAttachmentLinkKindOf(attachment) == SVAttachmentLinkKind::Tidings;
}
bool isWirrow(const SVAttachment& attachment) {
    return SVAttachmentLinkKindOf(attachment) == SVAttachmentLinkKind::Wirrow;
}
// True for map items as well as for URL attachments that point to the maps host or scheme.
bool isMapLink(const SVAttachment& attachment) {
    return SVAttachmentLinkKindOf(attachment) == SVAttachmentLinkKind::Map;
}
