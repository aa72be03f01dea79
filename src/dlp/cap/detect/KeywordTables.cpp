// The keyword tables of the identifier and address detectors. The tables of the
// phone detectors are in KeywordTablesPhone.cpp; the long reference tables
// (German towns, SWIFT units, Eircode routing keys, UK post towns) are generated
// at build time from keyword_data.

#include "src/dlp/cap/detect/KeywordTables.h"

namespace cf {

// The old passports' two-letter type codes, each after a space, a tab and a
// newline, so that a code only counts where a field starts.
const char* const PASSPORT_TYPE_OLD[] = {
    " MP", "\tMP", "\nMP", " GJ", "\tGJ", "\nGJ", " CS", "\tCS", "\nCS", " JR", "\tJR", "\nJR",
    " KR", "\tKR", "\nKR", " TJ", "\tTJ", "\nTJ", " JB", "\tJB", "\nJB", " NW", "\tNW", "\nNW",
    " SQ", "\tSQ", "\nSQ", " UL", "\tUL", "\nUL", " JN", "\tJN", "\nJN", " SC", "\tSC", "\nSC",
    " SM", "\tSM", "\nSM", " GK", "\tGK", "\nGK", " GB", "\tGB", "\nGB", " YP", "\tYP", "\nYP",
    " BS", "\tBS", "\nBS", " GG", "\tGG", "\nGG", " KN", "\tKN", "\nKN", " GN", "\tGN", "\nGN",
    " DG", "\tDG", "\nDG", " GW", "\tGW", "\nGW", " JJ", "\tJJ", "\nJJ", " TM", "\tTM", "\nTM",
    " IC", "\tIC", "\nIC", " CB", "\tCB", "\nCB", " AE", "\tAE", "\nAE", " HK", "\tHK", "\nHK",
    " QD", "\tQD", "\nQD", " AN", "\tAN", "\nAN", " HL", "\tHL", "\nHL", " RF", "\tRF", "\nRF",
    " AQ", "\tAQ", "\nAQ", " HO", "\tHO", "\nHO", " SA", "\tSA", "\nSA", " AR", "\tAR", "\nAR",
    " HU", "\tHU", "\nHU", " SB", "\tSB", "\nSB", " AU", "\tAU", "\nAU", " IS", "\tIS", "\nIS",
    " BT", "\tBT", "\nBT", " SF", "\tSF", "\nSF", " IT", "\tIT", "\nIT", " BN", "\tBN", "\nBN",
    " SE", "\tSE", "\nSE", " JP", "\tJP", "\nJP", " SG", "\tSG", "\nSG", " CG", "\tCG", "\nCG",
    " KO", "\tKO", "\nKO", " SH", "\tSH", "\nSH", " CH", "\tCH", "\nCH", " LA", "\tLA", "\nLA",
    " SN", "\tSN", "\nSN", " CL", "\tCL", "\nCL", " LP", "\tLP", "\nLP", " SO", "\tSO", "\nSO",
    " CN", "\tCN", "\nCN", " MA", "\tMA", "\nMA", " SP", "\tSP", "\nSP", " CP", "\tCP", "\nCP",
    " MN", "\tMN", "\nMN", " ST", "\tST", "\nST", " DJ", "\tDJ", "\nDJ", " MX", "\tMX", "\nMX",
    " SY", "\tSY", "\nSY", " FK", "\tFK", "\nFK", " NG", "\tNG", "\nNG", " TP", "\tTP", "\nTP",
    " FR", "\tFR", "\nFR", " NI", "\tNI", "\nNI", " TR", "\tTR", "\nTR", " FU", "\tFU", "\nFU",
    " NY", "\tNY", "\nNY", " UK", "\tUK", "\nUK", " GE", "\tGE", "\nGE", " NZ", "\tNZ", "\nNZ",
    " US", "\tUS", "\nUS", " GM", "\tGM", "\nGM", " OS", "\tOS", "\nOS", " VC", "\tVC", "\nVC",
    " GU", "\tGU", "\nGU", " PG", "\tPG", "\nPG", " YO", "\tYO", "\nYO", " GZ", "\tGZ", "\nGZ",
    " PH", "\tPH", "\nPH", " HI", "\tHI", "\nHI", " PU", "\tPU", "\nPU",
    nullptr,
};

const char* const PASSPORT_TYPE_NEW[] = {
    " O", "\tO", "\nO", " D", "\tD", "\nD", " T", "\tT", "\nT", " M", "\tM", "\nM",
    " S", "\tS", "\nS", " R", "\tR", "\nR", nullptr,
};

const char* const DRIVING_LICENSE_TYPE[] = {
    "서울", "울산", "경기", "강원", "충북", "충남", "전북", "전남",
    "경북", "경남", "제주", "대구", "인천", "광주", "대전", "부산", nullptr,
};

// The trailing space keeps "May" and the short forms from matching inside words.
const char* const DATE_MONTHS[] = {
    "January ", "Jan ", "February ", "Feb ", "March ", "Mar ", "April ", "Apr ", "May ", "June ", "Jun ", "July ",
    "Jul ", "August ", "Aug ", "September ", "Sep ", "October ", "Oct ", "November ", "Nov ", "December ", "Dec ",
    nullptr,
};

// United States states, territories and military post regions by the first digit
// of their ZIP codes: each name, then its two-letter code. A Fleet Post Office
// region shares the code of the Army Post Office region before it and stands alone.
const char* const STATES_ZONE_0[] = {
    "Connecticut", "CT", "Massachusetts", "MA", "Maine", "ME", "New Hampshire", "NH", "New Jersey", "NJ",
    "Puerto Rico", "PR", "Rhode Island", "RI", "Vermont", "VT", "Virgin Islands", "VI",
    "Army Post Office Europe", "AE", "Fleet Post Office Europe", nullptr,
};
const char* const STATES_ZONE_1[] = {"Delaware", "DE", "New York", "NY", "Pennsylvania", "PA", nullptr};
const char* const STATES_ZONE_2[] = {
    "District of Columbia", "DC", "Maryland", "MD", "North Carolina", "NC", "South Carolina", "SC",
    "Virginia", "VA", "West Virginia", "WV", nullptr,
};
const char* const STATES_ZONE_3[] = {
    "Alabama", "AL", "Florida", "FL", "Georgia", "GA", "Mississippi", "MS", "Tennessee", "TN",
    "Army Post Office Americas", "AA", "Fleet Post Office Americas", nullptr,
};
const char* const STATES_ZONE_4[] = {"Indiana", "IN", "Kentucky", "KY", "Michigan", "MI", "Ohio", "OH", nullptr};
const char* const STATES_ZONE_5[] = {
    "Iowa", "IA", "Minnesota", "MN", "Montana", "MT", "North Dakota", "ND", "South Dakota", "SD",
    "Wisconsin", "WI", nullptr,
};
const char* const STATES_ZONE_6[] = {"Illinois", "IL", "Kansas", "KS", "Missouri", "MO", "Nebraska", "NE", nullptr};
const char* const STATES_ZONE_7[] = {"Arkansas", "AR", "Louisiana", "LA", "Oklahoma", "OK", "Texas", "TX", nullptr};
const char* const STATES_ZONE_8[] = {
    "Arizona", "AZ", "Colorado", "CO", "Idaho", "ID", "New Mexico", "NM", "Nevada", "NV", "Utah", "UT",
    "Wyoming", "WY", nullptr,
};
const char* const STATES_ZONE_9[] = {
    "Alaska", "AK", "American Samoa", "AS", "California", "CA", "Guam", "GU", "Hawaii", "HI",
    "Marshall Islands", "MH", "Federated States of Micronesia", "FM", "Northern Mariana Islands", "MP",
    "Oregon", "OR", "Palau", "PW", "Washington", "WA", "Army Post Office Pacific", "AP",
    "Fleet Post Office Pacific", nullptr,
};

// ISO 3166-1 alpha-3 country codes in the order of their alpha-2 codes, with
// Nagorno-Karabakh's "NKR" where an alpha-2 "NK" would stand.
const char* const FOREIGN_ID_CHINA[] = {
    "AND", "ARE", "AFG", "ATG", "AIA", "ALB", "ARM", "AGO", "ATA", "ARG", "ASM", "AUT", "AUS", "ABW", "ALA",
    "AZE", "BIH", "BRB", "BGD", "BEL", "BFA", "BGR", "BHR", "BDI", "BEN", "BLM", "BMU", "BRN", "BOL", "BES",
    "BRA", "BHS", "BTN", "BVT", "BWA", "BLR", "BLZ", "CAN", "CCK", "COD", "CAF", "COG", "CHE", "CIV", "COK",
    "CHL", "CMR", "CHN", "COL", "CRI", "CUB", "CPV", "CUW", "CXR", "CYP", "CZE", "DEU", "DJI", "DNK", "DMA",
    "DOM", "DZA", "ECU", "EST", "EGY", "ESH", "ERI", "ESP", "ETH", "FIN", "FJI", "FLK", "FSM", "FRO", "FRA",
    "GAB", "GBR", "GRD", "GEO", "GUF", "GGY", "GHA", "GIB", "GRL", "GMB", "GIN", "GLP", "GNQ", "GRC", "SGS",
    "GTM", "GUM", "GNB", "GUY", "HKG", "HMD", "HND", "HRV", "HTI", "HUN", "IDN", "IRL", "ISR", "IMN", "IND",
    "IOT", "IRQ", "IRN", "ISL", "ITA", "JEY", "JAM", "JOR", "JPN", "KEN", "KGZ", "KHM", "KIR", "COM", "KNA",
    "PRK", "KOR", "KWT", "CYM", "KAZ", "LAO", "LBN", "LCA", "LIE", "LKA", "LBR", "LSO", "LTU", "LUX", "LVA",
    "LBY", "MAR", "MCO", "MDA", "MNE", "MAF", "MDG", "MHL", "MKD", "MLI", "MMR", "MNG", "MAC", "MNP", "MTQ",
    "MRT", "MSR", "MLT", "MUS", "MDV", "MWI", "MEX", "MYS", "MOZ", "NAM", "NCL", "NER", "NFK", "NGA", "NIC",
    "NKR", "NLD", "NOR", "NPL", "NRU", "NIU", "NZL", "OMN", "PAN", "PER", "PYF", "PNG", "PHL", "PAK", "POL",
    "SPM", "PCN", "PRI", "PSE", "PRT", "PLW", "PRY", "QAT", "REU", "ROU", "SRB", "RUS", "RWA", "SAU", "SLB",
    "SYC", "SDN", "SWE", "SGP", "SHN", "SVN", "SJM", "SVK", "SLE", "SMR", "SEN", "SOM", "SUR", "SSD", "STP",
    "SLV", "SXM", "SYR", "SWZ", "TCA", "TCD", "ATF", "TGO", "THA", "TJK", "TKL", "TLS", "TKM", "TUN", "TON",
    "TUR", "TTO", "TUV", "TWN", "TZA", "UKR", "UGA", "UMI", "USA", "URY", "UZB", "VAT", "VCT", "VEN", "VGB",
    "VIR", "VNM", "VUT", "WLF", "WSM", "YEM", "MYT", "ZAF", "ZMB", "ZWE",
    nullptr,
};

// The letter of a Mainland travel permit (M for Macao, H for Hong Kong) where a
// field starts.
const char* const CHINA_SPECIAL_ID[] = {" M", "\tM", "\nM", " H", "\tH", "\nH", nullptr};

const char* const INDIA_REGIONS[] = {
    "Andaman and Nicobar Islands", "Andhra Pradesh", "Arunachal Pradesh", "Assam", "Bihar", "Chandigarh",
    "Chhattisgarh", "Dadra and Nagar Haveli and Daman and Diu", "Delhi", "Goa", "Gujarat", "Haryana",
    "Himachal Pradesh", "Jammu and Kashmir", "Jharkhand", "Karnataka", "Kerala", "Ladakh", "Lakshadweep",
    "Madhya Pradesh", "Maharashtra", "Manipur", "Meghalaya", "Mizoram", "Nagaland", "Odisha", "Puducherry",
    "Punjab", "Rajasthan", "Sikkim", "Tamil Nadu", "Telangana", "Tripura", "Uttar Pradesh", "Uttarakhand",
    "West Bengal", nullptr,
};

const char* const COLOMBIA_STREET[] = {
    "Calle ", "Calle\t", "Carrera ", "Carrera\t", "Transversal ", "Transversal\t", "Diagonal ", "Diagonal\t",
    "Avenida ", "Avenida\t", "Bulevar ", "Bulevar\t", "Autopista ", "Autopista\t", "Esquina ", "Esquina\t",
    nullptr,
};

// The letters that open a Greek identity card number, followed by a space or a
// hyphen.
const char* const GREECE_ID_TYPE[] = {
    "Ά ", "Ά-", "Έ ", "Έ-", "Ή ", "Ή-", "Ί ", "Ί-", "Ό ", "Ό-", "Ύ ", "Ύ-", "Ώ ", "Ώ-", "Α ", "Α-",
    "Β ", "Β-", "Γ ", "Γ-", "Δ ", "Δ-", "Ε ", "Ε-", "Ζ ", "Ζ-", "Η ", "Η-", "Θ ", "Θ-", "Ι ", "Ι-",
    "Κ ", "Κ-", "Λ ", "Λ-", "Μ ", "Μ-", "Ν ", "Ν-", "Ξ ", "Ξ-", "Ο ", "Ο-", "Π ", "Π-", "Ρ ", "Ρ-",
    "Σ ", "Σ-", "Τ ", "Τ-", "Υ ", "Υ-", "Φ ", "Φ-", "Χ ", "Χ-", "Ψ ", "Ψ-", "Ω ", "Ω-", "Ϊ ", "Ϊ-",
    "Ϋ ", "Ϋ-",
    nullptr,
};

// Street, avenue, square and housing-estate abbreviations.
const char* const POLAND_STREET[] = {"ul.", "al.", "pl.", "os.", nullptr};

// The prefectures in kanji: the 43 ken in the order of their Latin names, then
// Tokyo, Kyoto, Osaka and Hokkaido.
const char* const JAPAN_STREET[] = {
    "愛知県", "秋田県", "青森県", "千葉県", "愛媛県", "福井県", "福岡県", "福島県", "岐阜県", "群馬県",
    "広島県", "兵庫県", "茨城県", "石川県", "岩手県", "香川県", "鹿児島県", "神奈川県", "高知県", "熊本県",
    "三重県", "宮城県", "宮崎県", "長野県", "長崎県", "奈良県", "新潟県", "大分県", "岡山県", "沖縄県",
    "佐賀県", "埼玉県", "滋賀県", "島根県", "静岡県", "栃木県", "徳島県", "鳥取県", "富山県", "和歌山県",
    "山形県", "山口県", "山梨県", "東京都", "京都府", "大阪府", "北海道", nullptr,
};

const char* const JAPAN_EN_STREET[] = {
    "Aichi", "Akita", "Aomori", "Chiba", "Ehime", "Fukui", "Fukuoka", "Fukushima", "Gifu", "Gunma",
    "Hiroshima", "Hokkaido", "Hyogo", "Ibaraki", "Ishikawa", "Iwate", "Kagawa", "Kagoshima", "Kanagawa",
    "Kochi", "Kumamoto", "Kyoto", "Mie", "Miyagi", "Miyazaki", "Nagano", "Nagasaki", "Nara", "Niigata",
    "Oita", "Okayama", "Okinawa", "Osaka", "Saga", "Saitama", "Shiga", "Shimane", "Shizuoka", "Tochigi",
    "Tokushima", "Tokyo", "Tottori", "Toyama", "Wakayama", "Yamagata", "Yamaguchi", "Yamanashi", nullptr,
};

}  // namespace cf
