#include "media/readers.h"

#include "media/exif.h"

namespace kestrava::media {

std::optional<MediaDate> readTiffRawDate(ByteSource& source) {
  BudgetedReader reader(source);
  return bestExifDate(readTiffDates(reader, 0, reader.size()), DateOrigin::ExifInTiff);
}

std::optional<MediaDate> readContainerDate(Container container, ByteSource& source) {
  switch (container) {
    case Container::Heif:
      return readHeifDate(source);
    case Container::QuickTime:
      return readQuickTimeDate(source);
    case Container::Cr3:
      return readCr3Date(source);
    case Container::Tiff:
      return readTiffRawDate(source);
    case Container::Avi:
      return readAviDate(source);
    case Container::WebP:
      return readWebpDate(source);
    case Container::Png:
      return readPngDate(source);
    case Container::Mts:
      return readMtsDate(source);
    case Container::Jpeg:
    case Container::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace kestrava::media
