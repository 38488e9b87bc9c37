/*
 * Sorts links into kinds by matching a URL's scheme and host against one fixed table. The
 * attachment variant settles maps and non-URLs itself and hands the rest to that lookup.
 */
#include "share/SVSELinkKind.h"
#include "velloe_shared/SVAttachment.h"
#include <array>
#include <string_view>

namespace {

struct KindAddress {
    SVSELinkKind kind;
    std::string_view host;
    std::string_view scheme;
};

constexpr std::array<KindAddress, 5> kAddresses{{
    {SVSELinkKind::Quorra, "quorra.corvane.com", "quorra"},
    {SVSELinkKind::Bazelt, "bazelt.corvane.com", "bazelt"},
    {SVSELinkKind::Tidings, "tidings.corvane.com", "tidings"},
    {SVSELinkKind::Map, "maps.corvane.com", "maps"},
    {SVSELinkKind::Wirrow, "wirrow.corvane.com", "wirrow"},
}};

// The character before the suffix must be a dot: "a.maps.corvane.com" matches "maps.corvane.com",
// "xmaps.corvane.com" does not. The size test keeps that index from wrapping below zero.
bool hostIs(std::string_view host, std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

} // namespace

SVSELinkKind SVSELinkKindForURL(const NSURL& url) {
    const std::string scheme = url.scheme();
    std::string host = url.host();
    for (auto& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& address : kAddresses) {
        if (scheme == address.scheme)
            return address.kind;
        if ((scheme == "https" || scheme == "http") && hostIs(host, address.host))
            return address.kind;
    }
    return SVSELinkKind::Plain;
}

SVSELinkKind SVSELinkKindOfAttachment(const SVAttachment& attachment) {
    if (attachment.isMap())
        return SVSELinkKind::Map;
    if (!attachment.isURL())
        return SVSELinkKind::NotALink;
    auto url = attachment.URL();
    // An attachment that says it is a URL but yields none is still a link, so it is Plain rather
    // than NotALink.
    return url ? SVSELinkKindForURL(*url) : SVSELinkKind::Plain;
}

bool SVSELinkKindIsRich(SVSELinkKind kind) {
    return kind != SVSELinkKind::NotALink && kind != SVSELinkKind::Plain;
}
