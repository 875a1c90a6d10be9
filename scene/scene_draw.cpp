// Per-frame scene: ring heights and opacities and their uploads, the onset ripples, the
// ten bars with their peaks, the spinning level circle, and the draw order of a frame.
// Needs the buffers, textures and tables of the scene set-up and a current GL context.
#include <GL/glew.h>

#include <GL/freeglut.h>

#include "app/murmurglow.h"
#include "scene/scene_tables.h"

namespace {

// The bind has to come first: with a buffer bound, the null pointer is read as offset 0 into it,
// three tightly packed floats per vertex. The buffer stays bound after return, so callers unbind
// it themselves.
void useVertexBuffer(GLName buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
}

// Four floats per colour (RGBA), read from offset 0 of the buffer, which stays bound.
void useColourBuffer(GLName buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
}

// Two floats per texture coordinate, read from offset 0 of the buffer, which stays bound.
void useTexCoordBuffer(GLName buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
}

// Each placed object starts again from the fixed camera of applyViewpoint instead of stacking onto
// the previous object's rotations and scales.
void resetView() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    applyViewpoint();
}

} // namespace

// These wrappers pass the display's fields to the table functions of the same name, reading
// musicMode once per call through load().
float levelOpacity(const QV_Murmurglow& d) {
    return levelOpacity(d.analyzer.level, d.musicMode.load());
}

void writeWaveHeights(QV_Murmurglow& d) {
    writeWaveHeights(d.wavePositions, d.mic.sampleWindow, d.musicMode.load());
}

void writeBandRingAlphas(QV_Murmurglow& d) {
    writeBandRingAlphas(d.bandRingColours, levelOpacity(d));
}

// The ring index selects that ring's position array and its analyzer band.
void writeBandRingHeights(QV_Murmurglow& d, int ring) {
    writeBandRingHeights(d.bandRingPositions[ring], d.ringSineTable, d.analyzer.bands[ring], ring,
                         d.frameCounter, d.musicMode.load());
}

void computeBarLevels(QV_Murmurglow& d) {
    computeBarLevels(d.barLevel, d.analyzer.bands, d.musicMode.load());
}

// The first idle slot restarts at age 0; when every slot is busy, the onset is dropped.
void QV_Murmurglow::startRipple() {
    for (Ripple& r : ripples) {
        if (!r.active) {
            r.active = true;
            r.age = 0;
            return;
        }
    }
}

// The heights are recomputed, then glBufferData replaces the buffer's whole store each frame.
void QV_Murmurglow::updateWaveRing() {
    writeWaveHeights(*this);
    glBindBuffer(GL_ARRAY_BUFFER, wavePositionBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof wavePositions, wavePositions, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// All colour buffers go up first, carrying the shared level opacity, and then each ring's heights
// are written and uploaded in turn.
void QV_Murmurglow::updateBandRings() {
    writeBandRingAlphas(*this);
    for (int j = 0; j < kBandRings; ++j) {
        glBindBuffer(GL_ARRAY_BUFFER, bandRingColourBuffers[j]);
        glBufferData(GL_ARRAY_BUFFER, sizeof bandRingColours[j], bandRingColours[j],
                     GL_DYNAMIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (int j = 0; j < kBandRings; ++j) {
        writeBandRingHeights(*this, j);
        glBindBuffer(GL_ARRAY_BUFFER, bandRingPositionBuffers[j]);
        glBufferData(GL_ARRAY_BUFFER, sizeof bandRingPositions[j], bandRingPositions[j],
                     GL_DYNAMIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Draw order: ripples, bars, level circle, wave ring, band rings, camera panel, then the swap.
void QV_Murmurglow::drawFrame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);

    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindTexture(GL_TEXTURE_2D, textures[2]);
    for (Ripple& r : ripples) {
        if (!r.active)
            continue;
        // At age 0, s is circleScale and alpha 0.7; at age 5, s is 2.5 × circleScale and alpha
        // 0.35; at age 10, s is 4 × circleScale and alpha 0. The translate gives each age its own
        // small offset.
        float g = static_cast<float>(r.age);
        float s = ((g * 3.0f) / 10.0f + 1.0f) * circleScale;
        resetView();
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        glTranslatef(0.0f, 0.0f, g * 0.001f);
        glScalef(s, s, 1.0f);
        glColor4f(1.0f, 1.0f, 1.0f, (1.0f - g / 10.0f) * 0.7f);
        useVertexBuffer(quadPositionBuffer);
        useTexCoordBuffer(quadTexCoordBuffer);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        // Ages 0 to 10 are drawn, which is eleven frames; the slot goes idle once age reaches 11.
        r.age += 1;
        if (r.age > 10)
            r.active = false;
    }
    // Colour, texture and buffer are reset so the untextured bars that follow start from plain
    // white.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);

    // The bar levels are recomputed just before drawBars reads barLevel.
    computeBarLevels(*this);
    drawBars();
    drawLevelCircle();

    resetView();
    glLineWidth(4.0f);
    glEnableClientState(GL_COLOR_ARRAY);
    useVertexBuffer(wavePositionBuffer);
    useColourBuffer(waveColourBuffer);
    glDrawArrays(GL_LINE_LOOP, 0, kRingVertices);
    glDisableClientState(GL_COLOR_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    resetView();
    glLineWidth(2.0f);
    glEnableClientState(GL_COLOR_ARRAY);
    for (int j = 0; j < kBandRings; ++j) {
        useVertexBuffer(bandRingPositionBuffers[j]);
        useColourBuffer(bandRingColourBuffers[j]);
        glDrawArrays(GL_LINE_LOOP, 0, kRingVertices);
    }
    glDisableClientState(GL_COLOR_ARRAY);

    // The panel is drawn last, over the rings.
    if (cameraPanelShown)
        drawCameraPanel();

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_VERTEX_ARRAY);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glutSwapBuffers();
}

void QV_Murmurglow::drawBars() {
    glEnableClientState(GL_COLOR_ARRAY);
    glLineWidth(3.0f);
    // theta spreads bars 0 to 9 from 75 to −75 degrees, about 16.7 degrees apart; row j sits j +
    // 0.5 units up, and z pushes it out past the level circle.
    auto placeSegment = [this](int b, int j, float z) {
        float theta = 75.0f - (static_cast<float>(b) / 9.0f) * 150.0f;
        resetView();
        glRotatef(theta, 0.0f, 1.0f, 0.0f);
        glTranslatef(0.0f, static_cast<float>(j) + 0.5f, z);
        glScalef(0.8f, 0.4f, 1.0f);
    };

    for (int b = 0; b < 10; ++b) {
        // The outlines use the peaks left by the previous frame, because the fill loop below
        // updates barPeak afterwards. Rows index the 12 colour buffers made at set-up, so levels
        // and peaks must stay at most 12.
        for (int j = 0; j < barPeak[b]; ++j) {
            placeSegment(b, j, circleScale + 0.4f);
            useVertexBuffer(segmentOutlineBuffer);
            useColourBuffer(segmentOutlineColourBuffers[j]);
            glDrawArrays(GL_LINE_LOOP, 0, 4);
        }
    }

    for (int b = 0; b < 10; ++b) {
        for (int j = 0; j < barLevel[b]; ++j) {
            placeSegment(b, j, circleScale + 0.2f);
            useVertexBuffer(quadPositionBuffer);
            useColourBuffer(segmentFillColourBuffers[j]);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            // The peak follows the level upward and its hold count restarts. With no new rise, the
            // count passes 10 after 11 frames and the peak drops one row; for example, a peak of 5
            // over a level of 3 reaches 3 after 22 frames.
            if (j + 1 >= barPeak[b]) {
                barPeak[b] = j + 1;
                barHold[b] = 0;
            }
        }
        barHold[b] += 1;
        if (barHold[b] > 10) {
            if (barPeak[b] > 0)
                barPeak[b] -= 1;
            barHold[b] = 0;
        }
    }
    glDisableClientState(GL_COLOR_ARRAY);
}

void QV_Murmurglow::drawLevelCircle() {
    resetView();
    // The level circle spins about the vertical axis with frameCounter and is then laid flat.
    glRotatef(levelCircleAngle(frameCounter), 0.0f, 1.0f, 0.0f);
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    glScalef(circleScale, circleScale, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    float a = levelOpacity(*this);

    useVertexBuffer(quadPositionBuffer);
    useTexCoordBuffer(quadTexCoordBuffer);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    // At opacity a = 0 the glow is invisible and the base shows at 0.3; at a = 1 they reach 0.7
    // and 1.0.
    glColor4f(1.0f, 0.5f, 0.5f, a * 0.7f);
    glDrawArrays(GL_TRIANGLES, 0, 6);

    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glColor4f(1.0f, 1.0f, 1.0f, a * 0.7f + 0.3f);
    // The base quad is shifted slightly so it does not share the glow's depth.
    glTranslatef(0.0f, 0.0f, -0.001f);
    glDrawArrays(GL_TRIANGLES, 0, 6);

    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}
