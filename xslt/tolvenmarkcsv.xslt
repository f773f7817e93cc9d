<?xml version="1.0" encoding="UTF-8"?>
<!-- Our own dive list in CSV: a title line, then one dive per line. Columns: 0 number, 1 date,
     2 time, 3 duration, 4 and 5 maximum and mean depth, 6 and 7 air and water temperature,
     8 cylinder size, 9 and 10 start and end pressure, 11 o2, 12 he, 13 location, 14 gps,
     15 divemaster, 16 buddy, 17 suit, 18 rating, 19 visibility, 20 notes, 21 weight, 22 tags. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common" xmlns:str="http://exslt.org/strings"
                exclude-result-prefixes="exsl str">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:param name="units" select="0"/>
  <xsl:param name="separatorIndex" select="1"/>

  <xsl:variable name="fs">
    <xsl:call-template name="fieldSeparator">
      <xsl:with-param name="index" select="$separatorIndex"/>
    </xsl:call-template>
  </xsl:variable>
  <xsl:variable name="imperial" select="string($units) != '0'"/>

  <xsl:template match="/">
    <xsl:variable name="records">
      <xsl:call-template name="csvRecords">
        <xsl:with-param name="text" select="string(/*)"/>
      </xsl:call-template>
    </xsl:variable>
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <xsl:for-each select="exsl:node-set($records)/r[@n &gt; 1]">
          <xsl:variable name="cells">
            <xsl:call-template name="csvFields">
              <xsl:with-param name="line" select="string(.)"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:call-template name="dive">
            <xsl:with-param name="cells" select="exsl:node-set($cells)/f"/>
          </xsl:call-template>
        </xsl:for-each>
      </dives>
    </divelog>
  </xsl:template>

  <!-- Cell index (from 0) of a line split into cells, blanks trimmed. -->
  <xsl:template name="field">
    <xsl:param name="index"/>
    <xsl:param name="cells"/>
    <xsl:value-of select="normalize-space($cells[$index + 1])"/>
  </xsl:template>

  <xsl:template name="numberField">
    <xsl:param name="index"/>
    <xsl:param name="cells"/>
    <xsl:call-template name="csvNumber">
      <xsl:with-param name="value" select="string($cells[$index + 1])"/>
    </xsl:call-template>
  </xsl:template>

  <!-- A depth, temperature or pressure column in our units, with its unit; nothing without a
       number. -->
  <xsl:template name="quantity">
    <xsl:param name="index"/>
    <xsl:param name="cells"/>
    <xsl:param name="kind"/>
    <xsl:variable name="value">
      <xsl:call-template name="numberField">
        <xsl:with-param name="index" select="$index"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="$value != ''">
      <xsl:choose>
        <xsl:when test="$kind = 'depth' and $imperial">
          <xsl:value-of select="format-number(round($value * 304.8) div 1000, '0.###')"/>
        </xsl:when>
        <xsl:when test="$kind = 'temperature' and $imperial">
          <xsl:value-of select="format-number(($value - 32) * 5 div 9, '0.0')"/>
        </xsl:when>
        <xsl:when test="$kind = 'pressure' and $imperial">
          <xsl:value-of select="round($value div 14.5037738007)"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$value"/>
        </xsl:otherwise>
      </xsl:choose>
      <xsl:choose>
        <xsl:when test="$kind = 'depth'"> m</xsl:when>
        <xsl:when test="$kind = 'temperature'"> C</xsl:when>
        <xsl:when test="$kind = 'pressure'"> bar</xsl:when>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <xsl:template name="dive">
    <xsl:param name="cells"/>
    <xsl:variable name="number">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="0"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="date">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="1"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <!-- A dive line starts with its number, digits only, or with none (a dive without number,
         as we export it) before its date. -->
    <xsl:if test="($number != '' and translate($number, '0123456789', '') = '') or ($number = '' and $date != '')">
      <xsl:variable name="time">
        <xsl:call-template name="field">
          <xsl:with-param name="index" select="2"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="duration">
        <xsl:call-template name="field">
          <xsl:with-param name="index" select="3"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="rating">
        <xsl:call-template name="numberField">
          <xsl:with-param name="index" select="18"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="visibility">
        <xsl:call-template name="numberField">
          <xsl:with-param name="index" select="19"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="tags">
        <xsl:call-template name="field">
          <xsl:with-param name="index" select="22"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
      </xsl:variable>
      <dive>
        <xsl:if test="$number != ''">
          <xsl:attribute name="number">
            <xsl:value-of select="number($number)"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$date != ''">
          <xsl:attribute name="date">
            <xsl:value-of select="$date"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$time != ''">
          <xsl:attribute name="time">
            <xsl:value-of select="$time"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$duration != ''">
          <xsl:attribute name="duration">
            <xsl:value-of select="$duration"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$rating != ''">
          <xsl:attribute name="rating">
            <xsl:value-of select="$rating"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$visibility != ''">
          <xsl:attribute name="visibility">
            <xsl:value-of select="$visibility"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$tags != ''">
          <xsl:attribute name="tags">
            <xsl:value-of select="$tags"/>
          </xsl:attribute>
        </xsl:if>
        <divecomputer deviceid="ffffffff" model="csv"/>
        <xsl:variable name="max">
          <xsl:call-template name="quantity">
            <xsl:with-param name="index" select="4"/>
            <xsl:with-param name="cells" select="$cells"/>
            <xsl:with-param name="kind" select="'depth'"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:variable name="mean">
          <xsl:call-template name="quantity">
            <xsl:with-param name="index" select="5"/>
            <xsl:with-param name="cells" select="$cells"/>
            <xsl:with-param name="kind" select="'depth'"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="concat($max, $mean) != ''">
          <depth>
            <xsl:if test="$max != ''">
              <xsl:attribute name="max">
                <xsl:value-of select="$max"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="$mean != ''">
              <xsl:attribute name="mean">
                <xsl:value-of select="$mean"/>
              </xsl:attribute>
            </xsl:if>
          </depth>
        </xsl:if>
        <xsl:variable name="air">
          <xsl:call-template name="quantity">
            <xsl:with-param name="index" select="6"/>
            <xsl:with-param name="cells" select="$cells"/>
            <xsl:with-param name="kind" select="'temperature'"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:variable name="water">
          <xsl:call-template name="quantity">
            <xsl:with-param name="index" select="7"/>
            <xsl:with-param name="cells" select="$cells"/>
            <xsl:with-param name="kind" select="'temperature'"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="concat($air, $water) != ''">
          <divetemperature>
            <xsl:if test="$air != ''">
              <xsl:attribute name="air">
                <xsl:value-of select="$air"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="$water != ''">
              <xsl:attribute name="water">
                <xsl:value-of select="$water"/>
              </xsl:attribute>
            </xsl:if>
          </divetemperature>
        </xsl:if>
        <xsl:call-template name="cylinder">
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:variable name="location">
          <xsl:call-template name="field">
            <xsl:with-param name="index" select="13"/>
            <xsl:with-param name="cells" select="$cells"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:variable name="gps">
          <xsl:call-template name="field">
            <xsl:with-param name="index" select="14"/>
            <xsl:with-param name="cells" select="$cells"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="concat($location, $gps) != ''">
          <location>
            <xsl:if test="$gps != ''">
              <xsl:attribute name="gps">
                <xsl:value-of select="$gps"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:value-of select="$location"/>
          </location>
        </xsl:if>
        <xsl:call-template name="text">
          <xsl:with-param name="element" select="'divemaster'"/>
          <xsl:with-param name="index" select="15"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:call-template name="text">
          <xsl:with-param name="element" select="'buddy'"/>
          <xsl:with-param name="index" select="16"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:call-template name="text">
          <xsl:with-param name="element" select="'suit'"/>
          <xsl:with-param name="index" select="17"/>
          <xsl:with-param name="cells" select="$cells"/>
        </xsl:call-template>
        <xsl:variable name="notes" select="string($cells[21])"/>
        <xsl:if test="normalize-space($notes) != ''">
          <notes>
            <xsl:value-of select="$notes"/>
          </notes>
        </xsl:if>
        <xsl:variable name="weight">
          <xsl:call-template name="numberField">
            <xsl:with-param name="index" select="21"/>
            <xsl:with-param name="cells" select="$cells"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="$weight != ''">
          <weightsystem description="unknown">
            <xsl:attribute name="weight">
              <xsl:choose>
                <xsl:when test="$imperial">
                  <xsl:value-of select="format-number($weight * 0.453592, '#.##')"/>
                </xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="$weight"/>
                </xsl:otherwise>
              </xsl:choose>
              <xsl:text> kg</xsl:text>
            </xsl:attribute>
          </weightsystem>
        </xsl:if>
      </dive>
    </xsl:if>
  </xsl:template>

  <xsl:template name="text">
    <xsl:param name="element"/>
    <xsl:param name="index"/>
    <xsl:param name="cells"/>
    <xsl:variable name="value">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="$index"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="$value != ''">
      <xsl:element name="{$element}">
        <xsl:value-of select="$value"/>
      </xsl:element>
    </xsl:if>
  </xsl:template>

  <!-- Sizes named AL, LP or HP are free gas in cubic feet at 3000, 2400 or 3440 psi; they keep
       their name as the description. -->
  <xsl:template name="cylinder">
    <xsl:param name="cells"/>
    <xsl:variable name="sizeText">
      <xsl:call-template name="field">
        <xsl:with-param name="index" select="8"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="kind" select="substring($sizeText, 1, 2)"/>
    <xsl:variable name="named" select="$kind = 'AL' or $kind = 'LP' or $kind = 'HP'"/>
    <xsl:variable name="size">
      <xsl:choose>
        <xsl:when test="$named">
          <xsl:value-of select="translate($sizeText, translate($sizeText, '0123456789', ''), '')"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:call-template name="csvNumber">
            <xsl:with-param name="value" select="$sizeText"/>
          </xsl:call-template>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="workingPsi">
      <xsl:choose>
        <xsl:when test="$kind = 'LP'">2400</xsl:when>
        <xsl:when test="$kind = 'HP'">3440</xsl:when>
        <xsl:otherwise>3000</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="start">
      <xsl:call-template name="quantity">
        <xsl:with-param name="index" select="9"/>
        <xsl:with-param name="cells" select="$cells"/>
        <xsl:with-param name="kind" select="'pressure'"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="end">
      <xsl:call-template name="quantity">
        <xsl:with-param name="index" select="10"/>
        <xsl:with-param name="cells" select="$cells"/>
        <xsl:with-param name="kind" select="'pressure'"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="o2">
      <xsl:call-template name="numberField">
        <xsl:with-param name="index" select="11"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="he">
      <xsl:call-template name="numberField">
        <xsl:with-param name="index" select="12"/>
        <xsl:with-param name="cells" select="$cells"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="concat($size, $start, $end, $o2, $he) != ''">
      <cylinder>
        <xsl:if test="$size != ''">
          <xsl:attribute name="size">
            <xsl:choose>
              <xsl:when test="$named or $imperial">
                <xsl:value-of select="format-number($size * 14.7 div $workingPsi div 0.035315, '0.0')"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="$size"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> l</xsl:text>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$named">
          <xsl:attribute name="description">
            <xsl:value-of select="$sizeText"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$start != ''">
          <xsl:attribute name="start">
            <xsl:value-of select="$start"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$end != ''">
          <xsl:attribute name="end">
            <xsl:value-of select="$end"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$o2 != ''">
          <xsl:attribute name="o2">
            <xsl:value-of select="$o2"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$he != ''">
          <xsl:attribute name="he">
            <xsl:value-of select="$he"/>
          </xsl:attribute>
        </xsl:if>
      </cylinder>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
