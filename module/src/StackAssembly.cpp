// Stack assembly at creation.
#include "UpperStage.h"

void UpperStage::clbkPostCreation() {}

void UpperStage::AttachBoz() {}

void UpperStage::AttachPayload() {}

bool UpperStage::BozAttached() const { return false; }

bool UpperStage::PayloadAttached() const { return false; }

bool UpperStage::RidingOnCarrier() const { return false; }

