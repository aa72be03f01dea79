#!/bin/sh
# Makes Firefox and Thunderbird trust the certificate authorities that the System
# keychain trusts, or stops it: the Mozilla enterprise policy
# Certificates/ImportEnterpriseRoots in the system preference domains of both
# programs. No user's folder is touched and no NSS tool is needed.
#
#   script_firefox_thunderbird.sh -l|-u [t][f]
#
# -l sets the policy (other Certificates entries stay); -u takes it back. "t"
# names Thunderbird, "f" Firefox. The administrator may have set the same
# policy before the agent did, and relies on it for the company's own roots: the
# first -l records, root's alone beside the certificate authority, what each
# program's EnterprisePoliciesEnabled and ImportEnterpriseRoots held (absent, 1
# or 0), and -u puts exactly that back, then drops the program's lines of the
# record. A program whose restore failed keeps its lines and the script exits
# with 1, so that its caller fails and runs it again: putting back what is back
# already succeeds. Without a record (an older install) -u removes the
# ImportEnterpriseRoots entry alone (the Certificates dictionary goes when
# nothing else is left in it). Tools, preferences and the record are reached
# below QVP_ROOT when it is set.
set -u

defaults_tool="${QVP_ROOT:-}/usr/bin/defaults"
preferences="${QVP_ROOT:-}/Library/Preferences"
# The folder the setup tool keeps the authority in; it makes it, root's alone.
record="${QVP_ROOT:-}/etc/qvp/rizeze/mozilla_policy_before"

usage() {
  echo "usage: $0 -l|-u [t][f]" >&2
  exit 2
}

domain_of() {
  case "$1" in
    f) printf '%s\n' "$preferences/org.mozilla.firefox" ;;
    t) printf '%s\n' "$preferences/org.mozilla.thunderbird" ;;
  esac
}

# A boolean as `defaults read` prints it: 1, 0, or "unknown" for another value.
as_state() {
  case "$1" in
    1 | true | TRUE | yes | YES) echo 1 ;;
    0 | false | FALSE | no | NO) echo 0 ;;
    *) echo unknown ;;
  esac
}

policies_enabled_state() {
  value=$("$defaults_tool" read "$1" EnterprisePoliciesEnabled 2>/dev/null) || {
    echo absent
    return
  }
  as_state "$value"
}

# `defaults read` prints the dictionary as an old-style property list, one
# top-level entry per line indented by four spaces; the entry is a boolean, so
# it takes one line.
import_roots_state() {
  certificates=$("$defaults_tool" read "$1" Certificates 2>/dev/null) || {
    echo absent
    return
  }
  line=$(printf '%s\n' "$certificates" | grep -m 1 '^    ImportEnterpriseRoots = .*;$') || {
    echo absent
    return
  }
  value=${line#    ImportEnterpriseRoots = }
  as_state "${value%;}"
}

# The recorded state of KEY for PROGRAM; empty when there is none.
recorded_state() {
  [ -f "$record" ] || return 0
  grep -E "^$1 $2 (absent|0|1|unknown)\$" "$record" | head -n 1 | cut -d ' ' -f 3
}

# Adds to the record what each program named holds now, unless it is recorded
# already: the state before the agent first set the policy.
record_before() {
  programs=$1
  lines=""
  for program in f t; do
    case "$programs" in *"$program"*) ;; *) continue ;; esac
    [ -n "$(recorded_state "$program" EnterprisePoliciesEnabled)" ] && continue
    domain=$(domain_of "$program")
    lines="$lines$program EnterprisePoliciesEnabled $(policies_enabled_state "$domain")
$program ImportEnterpriseRoots $(import_roots_state "$domain")
"
  done
  [ -n "$lines" ] || return 0
  folder=$(dirname "$record")
  if [ ! -d "$folder" ] || [ -L "$folder" ]; then
    echo "$0: '$folder' is no folder: what the programs held before is not recorded" >&2
    return 1
  fi
  temporary="$record.$$"
  if (
    umask 077
    { [ -f "$record" ] && cat "$record"; printf '%s' "$lines"; } > "$temporary"
  ) && mv -f "$temporary" "$record"; then
    return 0
  fi
  rm -f "$temporary"
  echo "$0: '$record' cannot be written: what the programs held before is not recorded" >&2
  return 1
}

trust_system_roots() {
  domain=$1
  "$defaults_tool" write "$domain" EnterprisePoliciesEnabled -bool true
  "$defaults_tool" write "$domain" Certificates -dict-add ImportEnterpriseRoots -bool true
}

# Removes the ImportEnterpriseRoots entry; the rest of the dictionary is written
# back in the form `defaults read` prints it.
remove_import_roots() {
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

# Removes EnterprisePoliciesEnabled unless it is gone already.
remove_policies_enabled() {
  domain=$1
  "$defaults_tool" read "$domain" EnterprisePoliciesEnabled >/dev/null 2>&1 || return 0
  "$defaults_tool" delete "$domain" EnterprisePoliciesEnabled
}

# Puts KEY of DOMAIN back to STATE; an unknown value is left as it is. The
# status of the change: 0 when it is back.
restore() {
  domain=$1
  key=$2
  state=$3
  case "$key $state" in
    "EnterprisePoliciesEnabled absent") remove_policies_enabled "$domain" ;;
    "EnterprisePoliciesEnabled 1") "$defaults_tool" write "$domain" EnterprisePoliciesEnabled -bool true ;;
    "EnterprisePoliciesEnabled 0") "$defaults_tool" write "$domain" EnterprisePoliciesEnabled -bool false ;;
    "ImportEnterpriseRoots absent") remove_import_roots "$domain" ;;
    "ImportEnterpriseRoots 1") "$defaults_tool" write "$domain" Certificates -dict-add ImportEnterpriseRoots -bool true ;;
    "ImportEnterpriseRoots 0") "$defaults_tool" write "$domain" Certificates -dict-add ImportEnterpriseRoots -bool false ;;
    *) return 0 ;;
  esac
}

# Both keys are tried whatever the first gave; 1 when either is not back.
stop_trusting_system_roots() {
  program=$1
  domain=$(domain_of "$program")
  enabled=$(recorded_state "$program" EnterprisePoliciesEnabled)
  roots=$(recorded_state "$program" ImportEnterpriseRoots)
  if [ -z "$enabled" ] || [ -z "$roots" ]; then
    remove_import_roots "$domain"
    return
  fi
  result=0
  restore "$domain" ImportEnterpriseRoots "$roots" || result=1
  restore "$domain" EnterprisePoliciesEnabled "$enabled" || result=1
  return $result
}

[ $# -eq 2 ] || usage
case "$1" in
  -l | -u) ;;
  *) usage ;;
esac
case "$2" in
  *[!tf]*) usage ;;
esac

if [ "$1" = -l ]; then
  record_before "$2"
  for program in f t; do
    case "$2" in *"$program"*) trust_system_roots "$(domain_of "$program")" ;; esac
  done
else
  status=0
  restored=""
  for program in f t; do
    case "$2" in *"$program"*) ;; *) continue ;; esac
    if stop_trusting_system_roots "$program"; then
      restored="$restored$program"
    else
      echo "$0: what $(domain_of "$program") held before cannot be put back: it stays recorded" >&2
      status=1
    fi
  done
  # Each program put back is as it was: what is left of the record is the
  # others', and those whose restore failed.
  if [ -n "$restored" ] && [ -f "$record" ]; then
    kept=$(grep -v -E "^[$restored] " "$record")
    if [ -n "$kept" ]; then
      if ! { (umask 077 && printf '%s\n' "$kept" > "$record.$$") && mv -f "$record.$$" "$record"; }; then
        rm -f "$record.$$"
        echo "$0: '$record' cannot be rewritten" >&2
        status=1
      fi
    elif ! rm -f "$record"; then
      status=1
    fi
  fi
  exit $status
fi
exit 0
