#pragma once
// The kinds of link attachment the store tells apart besides a plain web link: links into the
// platform's music (Quorra), podcast (Bazelt), news (Tidings), maps and video (Wirrow)
// applications, and map items. Rich kinds take a shared picture or metadata as their preview,
// and an article link takes its article's title and summary.
//
// Which addresses make which kind is the store's own rule. This store knows each application by
// its web host under the maker's domain (a subdomain included, http or https only) and by its
// own URL scheme; a map attachment (a shared map item) is a map whatever its address.
// Call on the attachment's context queue.
#include "foundation/NSURL.h"

class SVAttachment;

enum class SVAttachmentLinkKind { NotALink, Plain, Quorra, Bazelt, Tidings, Map, Wirrow };

// The kind a link of this address gets.
SVAttachmentLinkKind SVAttachmentLinkKindForURL(const NSURL& url);
// The attachment's kind: NotALink for anything but links and map attachments.
SVAttachmentLinkKind SVAttachmentLinkKindOf(const SVAttachment& attachment);

bool isQuorra(const SVAttachment& attachment);
bool isBazelt(const SVAttachment& attachment);
bool isTidings(const SVAttachment& attachment);
bool isWirrow(const SVAttachment& attachment);
// A map attachment, or a link into the maps application.
bool isMapLink(const SVAttachment& attachment);
