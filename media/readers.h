#pragma once

#include <optional>

#include "media/byte_source.h"
#include "media/media_date.h"

// One reader per container. Each looks only at headers and metadata, through positioned reads counted
// against kMetadataBudget, and answers the file's best date by its format's precedence, or nothing.
namespace kestrava::media {

// HEIC/HEIF/AVIF: meta -> iinf/infe item "Exif" -> its iloc extent -> TIFF.
std::optional<MediaDate> readHeifDate(ByteSource& source);
// MP4/MOV/3GP/M4V: moov/meta keys+ilst creationdate, then udta date/©day, then mvhd.
std::optional<MediaDate> readQuickTimeDate(ByteSource& source);
// CR3: CMT2/CMT1 in moov/uuid, then mvhd.
std::optional<MediaDate> readCr3Date(ByteSource& source);
// TIFF raws: IFD0 -> Exif IFD.
std::optional<MediaDate> readTiffRawDate(ByteSource& source);
// AVI: IDIT, then Nikon ncdt/nctg 0x13, then INFO/ICRD with a time.
std::optional<MediaDate> readAviDate(ByteSource& source);
// WebP: the EXIF chunk.
std::optional<MediaDate> readWebpDate(ByteSource& source);
// PNG: the eXIf chunk.
std::optional<MediaDate> readPngDate(ByteSource& source);
// MPEG transport stream: MDPM in the H.264 SEI of the first 256 KiB.
std::optional<MediaDate> readMtsDate(ByteSource& source);

// JPEG: the Exif APP1 segment among the segments before the picture data. The conversion names a JPEG
// by its date text; this reader gives what the text lacks (SubSecTimeOriginal).
std::optional<MediaDate> readJpegExifDate(ByteSource& source);

// The reader of a container (nothing for JPEG and unknown files).
std::optional<MediaDate> readContainerDate(Container container, ByteSource& source);

// 1904-based QuickTime seconds as a UTC date; nothing for 0 and for values before 1970 (a writer that
// counted from 1970 in a 1904 field).
std::optional<MediaDate> movieHeaderDate(std::uint64_t secondsSince1904);

}  // namespace kestrava::media
