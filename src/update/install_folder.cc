// The build's install folder, apart so that a test program can link its own.
#include "update/install.h"

#ifndef CLV_INSTALL_FOLDER
#error "CLV_INSTALL_FOLDER names the folder the program is installed into (the install_folder build setting)"
#endif

namespace clv::update {

std::filesystem::path fixed_install_folder() { return CLV_INSTALL_FOLDER; }

}  // namespace clv::update
