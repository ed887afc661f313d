// JFIF APP0 segment with the optional RGB preview thumbnail.
#pragma once

struct ThumbnailSize {
    int k;   // reduction factor
    int tw;  // thumbnail width
    int th;  // thumbnail height
};

// Reduction factor and thumbnail size for an image and the -p settings.
ThumbnailSize thumbnail_size(int width, int height, int preview_width, bool preview_width_given);

class OutputStream;
class RowSource;

// The APP0 segment; with a thumbnail, its pixels are read from `source` in a pass of
// their own, and the source is rewound before and after.
void write_app0(RowSource& source, OutputStream& out);
void write_thumbnail(RowSource& source, OutputStream& out, int k);
