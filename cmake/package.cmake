# The Debian package, made by `bash scripts/package` (CPack's DEB generator
# over the install rules). Debian keeps packaged software out of /opt, so
# the package is built for the prefix /usr with its system files in
# /etc/dorvak-brenvix (scripts/package sets both).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorvak-brenvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dorvak-brenvix developers <dev@brenvix.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SSH-2 key tools with GOST algorithms: keys, agent, scanner, signer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "SSH-2 key tools with RSA, DSA and the GOST algorithms
 Six programs that create, hold, use and collect SSH-2 public-key
 credentials: keysmith (key generator and manager), keykeeper (the
 authentication agent) and keyfeed (its control tool), hostprobe (a host
 key scanner), hostsigner (the host-based signing helper) and tokenbridge
 (the agent's helper for PKCS#11 tokens). GOST R 34.10-2001 keys, GOST
 28147-89 ciphers and the GOST R 34.11-94 MAC come from OpenSSL's gost
 engine.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libengine-gost-openssl, libssl3 (>= 3.0.0), zlib1g, libnettle8, libbsd0, libp11-kit0, libc6")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
