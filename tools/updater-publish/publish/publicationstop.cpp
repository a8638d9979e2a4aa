/*
 * Keeps one process-wide limit that a living object sets and its destructor clears.
 */
#include "publicationstop.h"

namespace {

int allowed = -1;

} // namespace

PublicationStop::PublicationStop(int filesPlaced)
{
    allowed = filesPlaced;
}

PublicationStop::~PublicationStop()
{
    allowed = -1;
}

int PublicationStop::filesAllowed()
{
    return allowed;
}
