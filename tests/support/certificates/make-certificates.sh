#!/usr/bin/env bash
# Writes the tests' certificates into this folder: a test CA, a second CA that no test trusts, and
# the server certificates the TLS tests serve on 127.0.0.1. Run once; the files are committed, since
# a test under Wine has no openssl command to make them with, and every server certificate but the
# expired one is valid from 2026 to 2126, so that a clock a little wrong fails nothing.
#   ca.pem                   the test CA (the one a test trusts)
#   untrusted-ca.pem         a CA that nothing trusts
#   valid.pem                127.0.0.1 (an IP address in subjectAltName), from the test CA, 2026 to 2126
#   untrusted-issuer.pem     127.0.0.1, from the untrusted CA
#   self-signed.pem          127.0.0.1, its own issuer
#   expired.pem              127.0.0.1, from the test CA, valid on 1 and 2 January 2020 only
#   wrong-host.pem           updates.example.org only, from the test CA
# Each server certificate NAME.pem has its key in NAME.key (RSA 2048, unencrypted).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_ca NAME COMMON_NAME: a self-signed CA.
make_ca() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 36500 -sha256 \
        -subj "/O=Mod Updater tests/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# make_server NAME CA SUBJECT_ALT_NAME START END: a server certificate for SUBJECT_ALT_NAME signed by
# CA, valid from START to END (YYYYMMDDHHMMSSZ). openssl ca, not x509 -req: only it takes a start
# date in the past.
make_server() {
    local name=$1 ca=$2 san=$3 start=$4 end=$5
    openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$work/$name.csr" \
        -subj "/O=Mod Updater tests/CN=${san#*:}" 2>/dev/null
    : >"$work/index.txt"
    cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
organizationName = supplied
commonName = supplied
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $san
CNF
    openssl rand -hex 8 >"$work/serial"
    openssl ca -batch -notext -config "$work/ca.cnf" -extensions server -cert "$ca.pem" -keyfile "$ca.key" \
        -startdate "$start" -enddate "$end" -in "$work/$name.csr" -out "$name.pem" 2>/dev/null
}

make_ca ca "Mod Updater Test CA"
make_ca untrusted-ca "Mod Updater Untrusted CA"

make_server valid ca IP:127.0.0.1 20260101000000Z 21260101000000Z
make_server untrusted-issuer untrusted-ca IP:127.0.0.1 20260101000000Z 21260101000000Z
make_server expired ca IP:127.0.0.1 20200101000000Z 20200102000000Z
make_server wrong-host ca DNS:updates.example.org 20260101000000Z 21260101000000Z
# A server that signs its own certificate, as many a friend's server does.
openssl req -x509 -newkey rsa:2048 -nodes -keyout self-signed.key -out self-signed.pem -days 36500 -sha256 \
    -subj "/O=Mod Updater tests/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
# The CAs' keys sign nothing more.
rm ca.key untrusted-ca.key
