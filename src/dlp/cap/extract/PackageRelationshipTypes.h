#pragma once

// Relationship type URIs of Office Open XML packages (ECMA-376 transitional and
// the Office extension namespaces), by which the parts of a package get their
// filters, and the one type of our own that marks the metadata part of an
// OpenDocument package (which has no relationships parts).

namespace cf {

// The namespace of the root element of a relationships part.
constexpr char PACKAGE_RELATIONSHIPS_NAMESPACE[] = "http://schemas.openxmlformats.org/package/2006/relationships";

constexpr char HYPERLINK_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// Parts without user text.
constexpr char CALC_CHAIN_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
constexpr char FONT_TABLE_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable";
constexpr char PRESENTATION_PROPERTIES_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/presProps";
constexpr char PRINTER_SETTINGS_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/printerSettings";
constexpr char SETTINGS_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
constexpr char STYLES_RELATION_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr char TABLE_STYLES_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/tableStyles";
constexpr char THEME_RELATION_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";
constexpr char VIEW_PROPERTIES_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/viewProps";
constexpr char WEB_SETTINGS_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/webSettings";
constexpr char IMAGE_RELATION_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr char STYLES_WITH_EFFECTS_RELATION_TYPE[] =
    "http://schemas.microsoft.com/office/2007/relationships/stylesWithEffects";
constexpr char CHART_COLOR_STYLE_RELATION_TYPE[] =
    "http://schemas.microsoft.com/office/2011/relationships/chartColorStyle";
constexpr char CHART_STYLE_RELATION_TYPE[] = "http://schemas.microsoft.com/office/2011/relationships/chartStyle";
constexpr char THUMBNAIL_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";

// Property parts, read as metadata.
constexpr char CORE_PROPERTIES_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
constexpr char CUSTOM_PROPERTIES_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
constexpr char EXTENDED_PROPERTIES_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";

// Parts with text of their own shape.
constexpr char SHARED_STRINGS_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
constexpr char CHART_RELATION_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";
constexpr char DRAWING_RELATION_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
constexpr char CHARTSHEET_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet";
constexpr char CONNECTIONS_RELATION_TYPE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/connections";

// meta.xml of an OpenDocument package, registered when its "mimetype" part is
// read. A URN no package can declare, so it never meets a real relationship.
constexpr char OPENDOCUMENT_METADATA_RELATION_TYPE[] = "urn:x-drelvane:opendocument:metadata";

}  // namespace cf
