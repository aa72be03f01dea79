#pragma once
// Every identity-number validator by its C name and variant, so that one driver,
// one allocation test and one benchmark can call any of them by name.

#include <cstddef>
#include <cstring>
#include <vector>

#include "src/dlp/cap/detect/dlp.h"

namespace qvp_test {

struct IdentifierMember {
  const char* name;  // the C name, e.g. "dlp_is_valid_at_ssn"
  int variant;       // -1 for members without variants
  size_t (*check)(const unsigned char* text, size_t length, int variant);
  const char* specimen;  // a number the member accepts whole
};

template <size_t (*check)(const unsigned char*, size_t)>
size_t withoutVariant(const unsigned char* text, size_t length, int) {
  return check(text, length);
}

#define QVP_IDENTIFIER(function, specimen) \
  ::qvp_test::IdentifierMember { #function, -1, &::qvp_test::withoutVariant<function>, specimen }
#define QVP_IDENTIFIER_VARIANT(function, variant, specimen) \
  ::qvp_test::IdentifierMember { #function, variant, &function, specimen }

inline const std::vector<IdentifierMember>& identifierMembers() {
  static const std::vector<IdentifierMember> members = {
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ssn, 0, "015-01-2020"),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ssn, 1, "001234561"),
      QVP_IDENTIFIER(dlp_is_valid_ca_sin, "011 970 720"),
      QVP_IDENTIFIER(dlp_is_valid_pe_id, "02820100a"),
      QVP_IDENTIFIER(dlp_is_valid_cl_id, "10.000.013-K"),
      QVP_IDENTIFIER(dlp_is_valid_mx_id, "AAAA000229HAAAAA01"),
      QVP_IDENTIFIER(dlp_is_valid_br_id, "111.444.777-35"),
      QVP_IDENTIFIER(dlp_is_valid_ec_id, "0711234567"),
      QVP_IDENTIFIER(dlp_is_valid_ar_id, "02820100"),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ko_ssn, 0, "000229-4123457"),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ko_ssn, 1, "0002294123457"),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ko_frn, 0, "010101-00801996"),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ko_frn, 1, "01010100801996"),
      QVP_IDENTIFIER(dlp_is_valid_jp_ssn, "110170020316"),
      QVP_IDENTIFIER(dlp_is_valid_tw_ssn, "A123456789"),
      QVP_IDENTIFIER(dlp_is_valid_china_id, "110105190001011231"),
      QVP_IDENTIFIER(dlp_is_valid_hk_id, "A123456(3)"),
      QVP_IDENTIFIER(dlp_is_valid_macao_id, "1123456(9)"),
      QVP_IDENTIFIER(dlp_is_valid_sg_id, "F1234567N"),
      QVP_IDENTIFIER(dlp_is_valid_my_id, "000229-14-1234"),
      QVP_IDENTIFIER(dlp_is_valid_id_id, "1174013112990001"),
      QVP_IDENTIFIER(dlp_is_valid_th_id, "1-1017-00203-16-6"),
      QVP_IDENTIFIER(dlp_is_valid_kz_id, "120229100126"),
      QVP_IDENTIFIER(dlp_is_valid_in_aadhaar, "023412341233"),
      QVP_IDENTIFIER(dlp_is_valid_il_id, "028201002"),
      QVP_IDENTIFIER(dlp_is_valid_ae_id, "784-1850-1234567-1"),
      QVP_IDENTIFIER(dlp_is_valid_za_SAID, "800101 5009 087"),
      QVP_IDENTIFIER(dlp_is_valid_al_id, "985515456J"),
      QVP_IDENTIFIER(dlp_is_valid_bg_id, "0542150007"),
      QVP_IDENTIFIER(dlp_is_valid_cy_ssn, "10259033P"),
      QVP_IDENTIFIER(dlp_is_valid_cz_id, "000229/1234"),
      QVP_IDENTIFIER(dlp_is_valid_gr_amka, "01012912349"),
      QVP_IDENTIFIER(dlp_is_valid_hr_id, "12345678903"),
      QVP_IDENTIFIER(dlp_is_valid_hu_ssn, "8071592153"),
      QVP_IDENTIFIER(dlp_is_valid_lt_id, "33309240064"),
      QVP_IDENTIFIER(dlp_is_valid_lv_id, "010100-31236"),
      QVP_IDENTIFIER(dlp_is_valid_pl_PESEL, "10300101235"),
      QVP_IDENTIFIER(dlp_is_valid_pl_id, "ABC412345"),
      QVP_IDENTIFIER(dlp_is_valid_ro_cnp, "1630615120031"),
      QVP_IDENTIFIER(dlp_is_valid_ru_ssn, "000-029-998 99"),
      QVP_IDENTIFIER(dlp_is_valid_tr_id, "14712345670"),
      QVP_IDENTIFIER(dlp_is_valid_yu_id, "3112999505000"),
      QVP_IDENTIFIER(dlp_is_valid_at_ssn, "1008 010180"),
      QVP_IDENTIFIER(dlp_is_valid_be_id, "591 1917064-58"),
      QVP_IDENTIFIER(dlp_is_valid_old_ch_ssn, "123.45.378.901"),
      QVP_IDENTIFIER(dlp_is_valid_new_ch_ssn, "756.1234.5678.97"),
      QVP_IDENTIFIER(dlp_is_valid_de_ssn, "12150595M121"),
      QVP_IDENTIFIER(dlp_is_valid_de_new_id, "A1234567X9"),
      QVP_IDENTIFIER(dlp_is_valid_de_old_id, "0098765432"),
      QVP_IDENTIFIER(dlp_is_valid_dk_id, "120174-3399"),
      QVP_IDENTIFIER(dlp_is_valid_es_no, "12345678-Z"),
      QVP_IDENTIFIER(dlp_is_valid_fi_id, "010100A123D"),
      QVP_IDENTIFIER(dlp_is_valid_fr_insee, "185032A123456 01"),
      QVP_IDENTIFIER(dlp_is_valid_fr_id, "050101500127"),
      QVP_IDENTIFIER(dlp_is_valid_ie_ssn, "1000016W"),
      QVP_IDENTIFIER(dlp_is_valid_is_id, "0101309999"),
      QVP_IDENTIFIER(dlp_is_valid_it_id, "MRTMTT25D09F205Z"),
      QVP_IDENTIFIER(dlp_is_valid_it_cf, "MRTMTT25D09F205Z"),
      QVP_IDENTIFIER(dlp_is_valid_lu_ssn, "1893011201289"),
      QVP_IDENTIFIER(dlp_is_valid_nl_ssn, "111222333"),
      QVP_IDENTIFIER(dlp_is_valid_no_id, "01016050012"),
      QVP_IDENTIFIER(dlp_is_valid_pt_id, "015681272900"),
      QVP_IDENTIFIER(dlp_is_valid_se_ssn, "000229-1235"),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_uk_sufix_nin, 0, "12 34 56 C"),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_uk_sufix_nin, 1, "123456A"),
      QVP_IDENTIFIER(dlp_is_valid_pe_ruc, "10432058587"),
      QVP_IDENTIFIER(dlp_is_valid_pl_taxid, "PL 3058215726"),
      QVP_IDENTIFIER(dlp_is_valid_br_cnpj, "11.222.333/0001-81"),
      QVP_IDENTIFIER(dlp_is_valid_ec_taxid, "0056812720001"),
      QVP_IDENTIFIER(dlp_is_valid_au_tfn, "011 970 720"),
      QVP_IDENTIFIER(dlp_is_valid_es_taxid, "A11234564"),
      QVP_IDENTIFIER(dlp_is_valid_bg_eik, "001234561"),
      QVP_IDENTIFIER(dlp_is_valid_lu_vat, "LU 45246275"),
      QVP_IDENTIFIER(dlp_is_valid_ie_vat, "IE 2991982R"),
      QVP_IDENTIFIER(dlp_is_valid_si_vat, "SI 86056689"),
      QVP_IDENTIFIER(dlp_is_valid_de_vat, "DE 487603823"),
      QVP_IDENTIFIER(dlp_is_valid_fi_vat, "FI 68118179"),
      QVP_IDENTIFIER(dlp_is_valid_it_vat, "IT 49175810685"),
      QVP_IDENTIFIER(dlp_is_valid_gr_vat, "EL 545340553"),
      QVP_IDENTIFIER(dlp_is_valid_na_cusip, "028201002"),
      QVP_IDENTIFIER(dlp_is_valid_us_aba, "001234561"),
      QVP_IDENTIFIER(dlp_is_valid_uk_passport, "000123456"),
      QVP_IDENTIFIER(dlp_is_valid_ca_passport, "AB1234564"),
      QVP_IDENTIFIER(dlp_is_valid_au_passport, "A1234567"),
      QVP_IDENTIFIER(dlp_is_valid_hk_passport, "K12345678"),
      QVP_IDENTIFIER(dlp_is_valid_mo_passport, "MA1234567"),
      QVP_IDENTIFIER(dlp_is_valid_jp_passport, "MA1234567"),
      QVP_IDENTIFIER(dlp_is_valid_cn_passport, "D12345678"),
      QVP_IDENTIFIER(dlp_is_valid_ie_passport, "AB1234564"),
      QVP_IDENTIFIER(dlp_is_valid_fr_passport, "05cd67890"),
      QVP_IDENTIFIER(dlp_is_valid_fi_passport, "AB1234564"),
      QVP_IDENTIFIER(dlp_is_valid_de_passport, "C01020304"),
      QVP_IDENTIFIER(dlp_is_valid_it_drive, "AB 7395108 C"),
      QVP_IDENTIFIER(dlp_is_valid_uk_driving_license, "99999712319999ZZ00"),
      QVP_IDENTIFIER(dlp_is_valid_de_drive, "00010012342"),
      QVP_IDENTIFIER(dlp_is_valid_ko_hin, "1-9586473021"),
      QVP_IDENTIFIER(dlp_is_valid_ca_hin, "0711234567"),
      QVP_IDENTIFIER(dlp_is_valid_au_hin, "212345670"),
      QVP_IDENTIFIER(dlp_is_valid_uk_hin, "0378331000"),
      QVP_IDENTIFIER(dlp_is_valid_in_phone, "011 2958 6473"),
      QVP_IDENTIFIER(dlp_is_valid_ua_phone, "(044) 123-45-67"),
      QVP_IDENTIFIER(dlp_is_valid_de_phone, "(030) 123/456-789012"),
      QVP_IDENTIFIER(dlp_is_valid_us_phone, "(212) 555-0123"),
      QVP_IDENTIFIER(dlp_is_valid_date, "01/01/00"),
  };
  return members;
}

// The member of that name and variant, or null.
inline const IdentifierMember* findIdentifierMember(const char* name, int variant) {
  for (const IdentifierMember& member : identifierMembers()) {
    if (std::strcmp(member.name, name) == 0 && member.variant == variant) return &member;
  }
  return nullptr;
}

}  // namespace qvp_test
