#pragma once
// Which folder "Abrir pasta" opens for an item.
#include "corv/item.hpp"

#include <string>

namespace corv {

// The folder holding the item's final file when it has one with a parent
// folder (after the organizer moved it, that is where it now lies);
// otherwise its destination folder.
std::string folder_of(const Item& item);

}  // namespace corv
