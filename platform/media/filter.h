#pragma once
// The filter base classes in one include: base filter, source + source stream, transform,
// renderer, source seeking, output queue.
#include "platform/media/basefilter.h"
#include "platform/media/outputqueue.h"
#include "platform/media/renderer.h"
#include "platform/media/seeking.h"
#include "platform/media/source.h"
#include "platform/media/transform.h"
