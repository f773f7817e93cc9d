#ifndef QT_MODELS_MODELICONS_H
#define QT_MODELS_MODELICONS_H

// Registers the models' icon resources once; the library is static, so nothing does it for us.
void initModelIcons();

#endif
