#pragma once
// Every identity-number validator by its C name and variant, so that one driver,
// one allocation test and one benchmark can call any of them by name.

#include <cstddef>
#include <cstring>
#include <vector>

#include "src/dlp/cap/dlp.h"

namespace qvp_test {

struct IdentifierMember {
  const char* name;  // the C name, e.g. "dlp_is_valid_at_ssn"
  int variant;       // -1 for members without variants
  size_t (*check)(const unsigned char* text, size_t length, int variant);
};

template <size_t (*check)(const unsigned char*, size_t)>
size_t withoutVariant(const unsigned char* text, size_t length, int) {
  return check(text, length);
}

#define QVP_IDENTIFIER(function) \
  ::qvp_test::IdentifierMember { #function, -1, &::qvp_test::withoutVariant<function> }
#define QVP_IDENTIFIER_VARIANT(function, variant) \
  ::qvp_test::IdentifierMember { #function, variant, &function }

inline const std::vector<IdentifierMember>& identifierMembers() {
  static const std::vector<IdentifierMember> members = {
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ssn, 0),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ssn, 1),
      QVP_IDENTIFIER(dlp_is_valid_ca_sin),
      QVP_IDENTIFIER(dlp_is_valid_pe_id),
      QVP_IDENTIFIER(dlp_is_valid_cl_id),
      QVP_IDENTIFIER(dlp_is_valid_mx_id),
      QVP_IDENTIFIER(dlp_is_valid_br_id),
      QVP_IDENTIFIER(dlp_is_valid_ec_id),
      QVP_IDENTIFIER(dlp_is_valid_ar_id),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ko_ssn, 0),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ko_ssn, 1),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ko_frn, 0),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_ko_frn, 1),
      QVP_IDENTIFIER(dlp_is_valid_jp_ssn),
      QVP_IDENTIFIER(dlp_is_valid_tw_ssn),
      QVP_IDENTIFIER(dlp_is_valid_china_id),
      QVP_IDENTIFIER(dlp_is_valid_hk_id),
      QVP_IDENTIFIER(dlp_is_valid_macao_id),
      QVP_IDENTIFIER(dlp_is_valid_sg_id),
      QVP_IDENTIFIER(dlp_is_valid_my_id),
      QVP_IDENTIFIER(dlp_is_valid_id_id),
      QVP_IDENTIFIER(dlp_is_valid_th_id),
      QVP_IDENTIFIER(dlp_is_valid_kz_id),
      QVP_IDENTIFIER(dlp_is_valid_in_aadhaar),
      QVP_IDENTIFIER(dlp_is_valid_il_id),
      QVP_IDENTIFIER(dlp_is_valid_ae_id),
      QVP_IDENTIFIER(dlp_is_valid_za_SAID),
      QVP_IDENTIFIER(dlp_is_valid_al_id),
      QVP_IDENTIFIER(dlp_is_valid_bg_id),
      QVP_IDENTIFIER(dlp_is_valid_cy_ssn),
      QVP_IDENTIFIER(dlp_is_valid_cz_id),
      QVP_IDENTIFIER(dlp_is_valid_gr_amka),
      QVP_IDENTIFIER(dlp_is_valid_hr_id),
      QVP_IDENTIFIER(dlp_is_valid_hu_ssn),
      QVP_IDENTIFIER(dlp_is_valid_lt_id),
      QVP_IDENTIFIER(dlp_is_valid_lv_id),
      QVP_IDENTIFIER(dlp_is_valid_pl_PESEL),
      QVP_IDENTIFIER(dlp_is_valid_pl_id),
      QVP_IDENTIFIER(dlp_is_valid_ro_cnp),
      QVP_IDENTIFIER(dlp_is_valid_ru_ssn),
      QVP_IDENTIFIER(dlp_is_valid_tr_id),
      QVP_IDENTIFIER(dlp_is_valid_yu_id),
      QVP_IDENTIFIER(dlp_is_valid_at_ssn),
      QVP_IDENTIFIER(dlp_is_valid_be_id),
      QVP_IDENTIFIER(dlp_is_valid_old_ch_ssn),
      QVP_IDENTIFIER(dlp_is_valid_new_ch_ssn),
      QVP_IDENTIFIER(dlp_is_valid_de_ssn),
      QVP_IDENTIFIER(dlp_is_valid_de_new_id),
      QVP_IDENTIFIER(dlp_is_valid_de_old_id),
      QVP_IDENTIFIER(dlp_is_valid_dk_id),
      QVP_IDENTIFIER(dlp_is_valid_es_no),
      QVP_IDENTIFIER(dlp_is_valid_fi_id),
      QVP_IDENTIFIER(dlp_is_valid_fr_insee),
      QVP_IDENTIFIER(dlp_is_valid_fr_id),
      QVP_IDENTIFIER(dlp_is_valid_ie_ssn),
      QVP_IDENTIFIER(dlp_is_valid_is_id),
      QVP_IDENTIFIER(dlp_is_valid_it_id),
      QVP_IDENTIFIER(dlp_is_valid_it_cf),
      QVP_IDENTIFIER(dlp_is_valid_lu_ssn),
      QVP_IDENTIFIER(dlp_is_valid_nl_ssn),
      QVP_IDENTIFIER(dlp_is_valid_no_id),
      QVP_IDENTIFIER(dlp_is_valid_pt_id),
      QVP_IDENTIFIER(dlp_is_valid_se_ssn),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_uk_sufix_nin, 0),
      QVP_IDENTIFIER_VARIANT(dlp_is_valid_uk_sufix_nin, 1),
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
