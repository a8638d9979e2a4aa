#ifndef PUBLICATIONSTOP_H
#define PUBLICATIONSTOP_H

// For the tests of what an interrupted publication leaves: while one of these lives, every
// publication in the process stops once this many files are in place, as a killed run would,
// and leaves the rest undone. The tool never makes one.
class PublicationStop
{
public:
    explicit PublicationStop(int filesPlaced);
    ~PublicationStop();
    PublicationStop(const PublicationStop &) = delete;
    PublicationStop &operator=(const PublicationStop &) = delete;

    // The files a publication places before it stops; -1: all of them.
    static int filesAllowed();
};

#endif // PUBLICATIONSTOP_H
