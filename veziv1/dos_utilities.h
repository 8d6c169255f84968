// The DOS utility menu, the directory listing, file deletion and the
// external editor.
#pragma once

#include <string>

namespace pv {

void ShowDirectoryListing(const std::string& extension);
void ShowDirectoryTitle(std::string& prefix, const std::string& mask);

void DeleteChosenFile(const std::string& extension);
void EditWithExternalEditor(std::string& fileName, std::string& directory, const std::string& pattern);

inline const std::string DosMenuLegend =
    " HELP   CH DIR   LIST    EDIT   FORMAT  MK DIR  RENAME COPY-TO-A  SHELL   MAIN  ";
void DosUtilityMenu(std::string& floppyDrive);

}  // namespace pv
