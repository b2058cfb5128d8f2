#!/usr/bin/env bash
# Signs Windows executables in place (Authenticode, SHA-256) with osslsigncode.
#   TOVALO_SIGN_CERT       a PKCS#12 file (.p12/.pfx), or a PEM certificate chain when TOVALO_SIGN_KEY is set
#   TOVALO_SIGN_KEY        the PEM private key for a PEM certificate
#   TOVALO_SIGN_PASSWORD   the password of the PKCS#12 file or of the key, if it has one
#   TOVALO_SIGN_TIMESTAMP  an RFC 3161 time-stamp server, optional
# The password reaches osslsigncode on its standard input (printf is a shell builtin): it is never on a
# command line, in a file or in the output.
# Usage: sign.sh FILE...
set -euo pipefail
[ -n "${TOVALO_SIGN_CERT:-}" ] || { echo "sign: TOVALO_SIGN_CERT is not set" >&2; exit 1; }
for file; do
  args=(-h sha256 -n "Tovalo Pro")
  if [ -n "${TOVALO_SIGN_KEY:-}" ]; then
    args+=(-certs "$TOVALO_SIGN_CERT" -key "$TOVALO_SIGN_KEY")
  else
    args+=(-pkcs12 "$TOVALO_SIGN_CERT")
  fi
  [ -z "${TOVALO_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$TOVALO_SIGN_TIMESTAMP")
  [ -z "${TOVALO_SIGN_PASSWORD:-}" ] || args+=(-readpass -)
  rm -f "$file.signed"
  if ! printf '%s' "${TOVALO_SIGN_PASSWORD:-}" | osslsigncode sign "${args[@]}" -in "$file" -out "$file.signed" \
    >/dev/null; then
    rm -f "$file.signed"
    echo "sign: could not sign $file" >&2
    exit 1
  fi
  mv -f "$file.signed" "$file"
  echo "sign: signed $(basename "$file")"
done
