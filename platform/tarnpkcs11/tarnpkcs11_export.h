#pragma once

// Marks what libtarnpkcs11.so exports: the classes of namespace
// TarnPKCS11Lib, which velcor's exported classes hand to hosts.
#define TARNPKCS11_API __attribute__((visibility("default")))
