#include "app/application.h"

int main(int argc, char *argv[])
{
    return hv::app::runApplication(argc, argv);
}
