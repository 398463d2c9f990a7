// TokenLevels: one token per level of a recursive parse (a level's token may still be read by its
// event while a nested level parses), kept for the whole parse so that their buffers are allocated
// once. A Level is the token of the level it enters, given back when it goes; current() is the
// token of the innermost level entered (its address stays put while deeper levels come and go).
// Thread-safety: that of the parser that holds it.
#pragma once

#include <new>

#include "system/List.h"

template <class Token>
class TokenLevels {
public:
    TokenLevels() = default;
    ~TokenLevels() {
        for (Token* token : mTokens) delete token;
    }
    TokenLevels(TokenLevels const&) = delete;
    TokenLevels& operator=(TokenLevels const&) = delete;

    class Level {
    public:
        // token() is null when the memory is out (the level is not entered).
        explicit Level(TokenLevels& levels) : mLevels(levels), mToken(levels.enter()) {}
        ~Level() {
            if (mToken != nullptr) --mLevels.mDepth;
        }
        Level(Level const&) = delete;
        Level& operator=(Level const&) = delete;
        Token* token() const { return mToken; }

    private:
        TokenLevels& mLevels;
        Token* mToken;
    };

    // The innermost entered level's token; null outside a parse.
    Token* current() const { return mDepth > 0 ? mTokens[mDepth - 1] : nullptr; }

private:
    Token* enter() {
        if (mDepth >= mTokens.getCount()) {
            Token* fresh = new (std::nothrow) Token;
            if (fresh == nullptr || mTokens.pushBackItem(fresh) == nullptr) {
                delete fresh;
                return nullptr;
            }
        }
        return mTokens[mDepth++];
    }

    List<Token*> mTokens;
    int mDepth = 0;
};
