// The picture rewrite of an HTML body: every img tag whose src is a local
// file (file://...) is pointed at a cid: part, and the file joins the
// message's inline images, or the attachment holding the same file is
// referenced instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transport/attachments.h"

namespace tarnwick {

// Rewrites the img tags of `body` into cid: references (the lines are taken
// last first, and the pictures numbered in that order): "cid:fileN" for
// a file that attachment N carries, else "cid:imageN" with the file appended
// to `images`. A tag that spans lines is left alone.
void rewriteBodyImages(std::vector<std::string>& body, const AttachmentList& attachments, AttachmentList& images);

// The pictures of an HTML body as the operator wrote it, before any contact
// value is put in: `images` is cleared and gets the files of the rewritten
// body, which each message then carries with imagesTaken set.
void takeOperatorImages(std::vector<std::string>& body, const AttachmentList& attachments, AttachmentList& images);

// One img tag (from "<" to ">") rewritten as above; unchanged when it does
// not reference a local file in an accepted src value.
std::string rewriteImgTag(const std::string& tag, const AttachmentList& attachments, AttachmentList& images);

// The local path of a file URL, given the text after "file://".
std::string fileUrlToPath(std::string_view url);

}  // namespace tarnwick
