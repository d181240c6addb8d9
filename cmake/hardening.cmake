# Every program is built hardened, as Debian builds its packages (the
# defaults of dpkg-buildflags with every hardening feature): stack
# protection, fortified libc calls, position-independent executables, and a
# relocation table made read-only before the program starts (full RELRO with
# immediate binding). The set-user-id hostsigner above all must have them,
# and tokenbridge needs the immediate binding for its secrets too: a lazy
# binding saves the vector registers on the stack, where bytes of the last
# request (the PIN among them) would stay behind. The same flags serve a
# plain build and the package.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# The fortified calls need optimisation, which every build type but Debug has.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
