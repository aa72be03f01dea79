#!/bin/sh
# Makes Firefox and Thunderbird trust the certificate authorities that the System
# keychain trusts, or stops it: the Mozilla enterprise policy
# Certificates/ImportEnterpriseRoots in the system preference domains of both
# programs. No user's folder is touched and no NSS tool is needed.
#
#   script_firefox_thunderbird.sh -l|-u [t][f]
#
# -l sets the policy (other Certificates entries stay), -u removes that one entry
# (the Certificates dictionary goes when nothing else is left in it); "t" names
# Thunderbird, "f" Firefox. Tools and preferences are reached below QVP_ROOT when
# it is set.
set -u

defaults_tool="${QVP_ROOT:-}/usr/bin/defaults"
preferences="${QVP_ROOT:-}/Library/Preferences"

usage() {
  echo "usage: $0 -l|-u [t][f]" >&2
  exit 2
}

trust_system_roots() {
  domain=$1
  "$defaults_tool" write "$domain" EnterprisePoliciesEnabled -bool true
  "$defaults_tool" write "$domain" Certificates -dict-add ImportEnterpriseRoots -bool true
}

# `defaults read` prints the dictionary as an old-style property list, one
# top-level entry per line indented by four spaces; the entry is a boolean, so
# it takes one line. What is left is written back in the same form.
stop_trusting_system_roots() {
  domain=$1
  certificates=$("$defaults_tool" read "$domain" Certificates 2>/dev/null) || return 0
  case "$certificates" in
    *ImportEnterpriseRoots*) ;;
    *) return 0 ;;
  esac
  rest=$(printf '%s\n' "$certificates" | sed '/^    ImportEnterpriseRoots = .*;$/d')
  if printf '%s\n' "$rest" | grep -q -v -e '^{$' -e '^}$' -e '^[[:space:]]*$'; then
    "$defaults_tool" write "$domain" Certificates "$rest"
  else
    "$defaults_tool" delete "$domain" Certificates
  fi
}

[ $# -eq 2 ] || usage
case "$1" in
  -l) action=trust_system_roots ;;
  -u) action=stop_trusting_system_roots ;;
  *) usage ;;
esac
case "$2" in
  *[!tf]*) usage ;;
esac

case "$2" in
  *f*) $action "$preferences/org.mozilla.firefox" ;;
esac
case "$2" in
  *t*) $action "$preferences/org.mozilla.thunderbird" ;;
esac
exit 0
