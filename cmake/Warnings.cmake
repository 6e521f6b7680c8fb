# SPDX-License-Identifier: GPL-3.0-or-later
# Strict warnings for the project's own sources.
add_library (qrx_warnings INTERFACE)
target_compile_options (qrx_warnings INTERFACE -Wall -Wextra)
