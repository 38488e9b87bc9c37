#pragma once
// The kinds of link a shared link attachment can be. Links into the media, podcast, news, maps
// and video applications of the platform are rich links: they take a picture or metadata that
// was shared with them, and an article takes the article's title and summary. Every other web
// link is a plain link.
#include "foundation/NSURL.h"
#include <optional>

class SVAttachment;

enum class SVSELinkKind { NotALink, Plain, Quorra, Bazelt, Tidings, Map, Wirrow };

// The kind of a link by its address: the application's web host (a subdomain of it included) or
// its own URL scheme.
SVSELinkKind SVSELinkKindForURL(const NSURL& url);
// The kind of an attachment: map attachments are maps; links by their URL; anything else is no
// link. Call on the attachment's context queue.
SVSELinkKind SVSELinkKindOfAttachment(const SVAttachment& attachment);
// Rich kinds (all but NotALink and Plain).
bool SVSELinkKindIsRich(SVSELinkKind kind);
