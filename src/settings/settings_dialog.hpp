// settings/settings_dialog.hpp - the FILE menu's dialog over the six shared
// settings, under the "flag.use" lock.
#pragma once
#include <array>

#include "screen/blocks.hpp"
#include "settings/station.hpp"

namespace karvold::settings {

// The FILE box as the main menu opens it: the labels of the six settings.
inline constexpr std::array<screen::BoxText, 8> kFileTexts{{
    {2, 3, "   Evaluators Name:  "},
    {4, 3, "   LAN Description:"},
    {7, 3, "Timed File Size 1Mb-32Mb     :  "},
    {8, 3, "File Name                    : TIMED.DAT"},
    {9, 3, "Set Alarm                    : "},
    {10, 3, "Out 10K increments-Print Load: "},
    {11, 3, "Load stations wait to start  : "},
    {12, 10, "F10 - Save : ESC - Quit"},
}};
inline constexpr screen::Box kFileBox{3, 14, 14, 56, screen::kBlack, screen::kWhite, kFileTexts};

// Entered with kFileBox drawn and current.
void settings_dialog(Station& st);

}  // namespace karvold::settings
